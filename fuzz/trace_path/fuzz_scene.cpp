#include "fuzz_scene.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>

#include "known_faults.h"

namespace trace_fuzz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoPi = 6.283185307179586;

// Values at the edges of what doubles and the library's arithmetic hold:
// where squares overflow (1.4e154) or underflow, where the grid's own
// products overflow, where a scene's distance from 0 eats its precision.
const double kSpecial[32] = {
    0.0,      -0.0,         kNaN,        kInf,     -kInf, DBL_MAX,
    -DBL_MAX, 1e308,        1e300,       -1e300,   1e200, 1.4e154,
    1e103,    1e100,        1e50,        1e30,     1e20,  1e15,
    1e10,     1e7,          1.0000001e7, -1e7,     1e-7,  1e-20,
    1e-160,   1e-300,       DBL_MIN,     4.9e-324, 1.0,   1.0 + DBL_EPSILON,
    0.5,      1073741824.0,
};

double lattice(const Frame &f, int axis, double v) { return f.offset[axis] + f.scale * v; }

Frame read_frame(ByteReader &in) {
    Frame f;
    const uint8_t kind = in.u8();
    // Most scenes are plain: lattice units as they are.
    if (kind < 128) return f;
    f.scale = std::pow(10.0, static_cast<int8_t>(in.u8()) / 8.0);  // 1e-16 .. 1e16
    for (int a = 0; a < 3; ++a) {
        switch (in.u8() % 6) {
        case 0:
        case 1:
            break;
        case 2:
            f.offset[a] = (static_cast<int8_t>(in.u8()) / 8.0) * f.scale;
            break;
        case 3:
            f.offset[a] = (in.u8() & 1 ? -1 : 1) * std::pow(10.0, in.u8() % 16);
            break;
        case 4:
            f.offset[a] = 1e7 + static_cast<int8_t>(in.u8());
            break;
        default:
            f.offset[a] = in.f64();
            break;
        }
    }
    return f;
}

void read_point(ByteReader &in, const Frame &f, double p[3]) {
    for (int a = 0; a < 3; ++a) p[a] = read_coordinate(in, f, a);
}

void copy_point(const double from[3], double to[3]) {
    for (int a = 0; a < 3; ++a) to[a] = from[a];
}

// A stateless hash of (seed, i) to [0, 1).
double unit_hash(uint64_t seed, uint64_t i) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + i * 0xBF58476D1CE4E5B9ull + 1;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<double>(x >> 11) * (1.0 / 9007199254740992.0);
}

// Many triangles from a few bytes, so that cells fill past the threshold,
// split deep and, in memory-saving mode, get memblocks of their own.
void generate(ByteReader &in, FuzzScene &scene) {
    const Frame &f = scene.frame;
    const uint8_t kind = in.u8();
    const uint8_t size = in.u8();
    const uint64_t seed = in.u8();
    auto at = [&](double x, double y, double z, double p[3]) {
        p[0] = lattice(f, 0, x);
        p[1] = lattice(f, 1, y);
        p[2] = lattice(f, 2, z);
    };
    Triangle t;
    switch (kind % 4) {
    case 0: {  // a height field of k x k quads over [-4, 4]^2
        const int k = 2 + size % 31;
        auto h = [&](int i, int j) { return 2.0 * unit_hash(seed, uint64_t(i * 64 + j)) - 1.0; };
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < k; ++j) {
                double x0 = -4 + 8.0 * i / k, x1 = -4 + 8.0 * (i + 1) / k;
                double y0 = -4 + 8.0 * j / k, y1 = -4 + 8.0 * (j + 1) / k;
                at(x0, y0, h(i, j), t.p[0]);
                at(x1, y0, h(i + 1, j), t.p[1]);
                at(x1, y1, h(i + 1, j + 1), t.p[2]);
                scene.triangles.push_back(t);
                at(x0, y1, h(i, j + 1), t.p[1]);
                std::swap(t.p[1], t.p[2]);
                at(x0, y0, h(i, j), t.p[0]);
                scene.triangles.push_back(t);
            }
        scene.made_by = "terrain " + std::to_string(k) + "x" + std::to_string(k);
        break;
    }
    case 1: {  // small triangles at random in [-4, 4]^3
        const int n = 16 + 8 * size;
        const double edge = 0.05 + 0.5 * unit_hash(seed, 999);
        for (int i = 0; i < n; ++i) {
            double c[3];
            for (int a = 0; a < 3; ++a) c[a] = 8 * unit_hash(seed, uint64_t(12 * i + a)) - 4;
            for (int v = 0; v < 3; ++v)
                at(c[0] + edge * (unit_hash(seed, uint64_t(12 * i + 3 + 3 * v)) - 0.5),
                   c[1] + edge * (unit_hash(seed, uint64_t(12 * i + 4 + 3 * v)) - 0.5),
                   c[2] + edge * (unit_hash(seed, uint64_t(12 * i + 5 + 3 * v)) - 0.5), t.p[v]);
            scene.triangles.push_back(t);
        }
        scene.made_by = "soup " + std::to_string(n);
        break;
    }
    case 2: {  // copies of one face, the last ones slightly tilted: overlap no split separates
        const int n = 1 + size % 64;
        for (int i = 0; i < n; ++i) {
            double tilt = (i % 4 == 3) ? 1e-9 * i : 0.0;
            at(-3, -3, 0, t.p[0]);
            at(3, -3, tilt, t.p[1]);
            at(-3, 3, 0, t.p[2]);
            scene.triangles.push_back(t);
        }
        scene.made_by = "stack " + std::to_string(n);
        break;
    }
    default: {  // a fan of slivers around one shared vertex
        const int n = 3 + size % 125;
        for (int i = 0; i < n; ++i) {
            double a0 = kTwoPi * i / n, a1 = kTwoPi * (i + 1) / n;
            at(0, 0, 0, t.p[0]);
            at(4 * std::cos(a0), 4 * std::sin(a0), unit_hash(seed, uint64_t(i)), t.p[1]);
            at(4 * std::cos(a1), 4 * std::sin(a1), unit_hash(seed, uint64_t(i + 1)), t.p[2]);
            scene.triangles.push_back(t);
        }
        scene.made_by = "fan " + std::to_string(n);
        break;
    }
    }
}

// One more triangle, new or made from the earlier ones.
void read_triangle(ByteReader &in, FuzzScene &scene) {
    std::vector<Triangle> &tris = scene.triangles;
    const uint8_t mode = in.u8();
    Triangle t;
    const Triangle *old = tris.empty() ? nullptr : &tris[in.u8() % tris.size()];
    switch (old ? mode % 8 : 0) {
    case 4:  // a duplicate
        t = *old;
        break;
    case 5:  // sharing an edge
        copy_point(old->p[0], t.p[0]);
        copy_point(old->p[1], t.p[1]);
        read_point(in, scene.frame, t.p[2]);
        break;
    case 6:  // the same face, wound the other way
        copy_point(old->p[0], t.p[0]);
        copy_point(old->p[2], t.p[1]);
        copy_point(old->p[1], t.p[2]);
        break;
    case 7:  // collinear: an edge and its midpoint
        copy_point(old->p[0], t.p[0]);
        copy_point(old->p[1], t.p[1]);
        for (int a = 0; a < 3; ++a) t.p[2][a] = 0.5 * (old->p[0][a] + old->p[1][a]);
        break;
    default:
        for (auto &p : t.p) read_point(in, scene.frame, p);
        break;
    }
    tris.push_back(t);
}

}  // namespace

double read_coordinate(ByteReader &in, const Frame &f, int axis) {
    const uint8_t b = in.u8();
    double v;
    if (b < 160) {
        v = lattice(f, axis, (b - 80) / 8.0);
    } else if (b < 192) {
        // A lattice point moved by a few units of a far decimal place.
        double base = (b - 176) / 2.0;
        double nudge = static_cast<int8_t>(in.u8()) * std::ldexp(1.0, -(20 + in.u8() % 34));
        v = lattice(f, axis, base + nudge);
    } else if (b < 224) {
        v = kSpecial[b - 192];
    } else {
        v = in.f64();
    }
    return v;
}

FuzzScene read_scene(ByteReader &in) {
    FuzzScene scene;
    scene.frame = read_frame(in);
    const uint8_t shape = in.u8();
    if (shape & 0x80) generate(in, scene);
    const int explicit_count = in.u8() % 48;
    for (int i = 0; i < explicit_count; ++i) read_triangle(in, scene);
    scene.soup_alone = explicit_count == 0 && scene.made_by.rfind("soup", 0) == 0;
    switch (shape % 8) {
    case 0:
        scene.filter_mode = FilterMode::kMask;
        scene.mask = in.u64();
        break;
    case 1:
        scene.filter_mode = FilterMode::kChaotic;
        scene.chaos = in.u32();
        break;
    default:
        break;
    }
    return scene;
}

void FuzzScene::vertex(int s, void *user, double p0[3], double p1[3], double p2[3]) {
    auto *scene = static_cast<FuzzScene *>(user);
    ++scene->vertex_calls;
    const auto &tris = scene->triangles;
    if (s < 0 || static_cast<size_t>(s) >= tris.size()) {
        std::fprintf(stderr, "trace_path: vertex_fn asked for surface %d of %zu\n", s, tris.size());
        std::abort();
    }
    const Triangle &t = tris[static_cast<size_t>(s)];
    copy_point(t.p[0], p0);
    copy_point(t.p[1], p1);
    copy_point(t.p[2], p2);
}

int FuzzScene::filter(int s, void *user) {
    auto *scene = static_cast<FuzzScene *>(user);
    ++scene->filter_calls;
    if (scene->filter_mode == FilterMode::kChaotic) {
        scene->chaos = scene->chaos * 1664525u + 1013904223u + static_cast<uint32_t>(s);
        return static_cast<int>(scene->chaos >> 28) - 3;  // zero, negative and positive answers
    }
    return scene->passes(s) ? 1 : 0;
}

}  // namespace trace_fuzz
