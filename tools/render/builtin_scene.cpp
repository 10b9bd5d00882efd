/*
 * Generates a complete landscape from formulas, with no input but a detail level. height() is the
 * common source: the ground mesh, its side walls, the solids and the trees all take their
 * elevation from it, so changing it moves them together. make_builtin_scene() registers the
 * materials first, because the geometry helpers need the returned indexes, and then adds the
 * terrain, walls, water, solids and trees. Everything is appended through one SceneBuilder, and
 * the grid helpers read its vertex count before adding so that their triangles refer to their own
 * vertices. The noise and the tree generator use fixed constants, so a given detail repeats the
 * same layout.
 */
#include "builtin_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace render {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfSize = 50.0;  // the terrain spans -50 .. 50 in x and z
// Shared by the water sheet, the sand band and the lower limit for trees. The lake basin in
// height() has its own constants and does not follow it.
constexpr double kWaterLevel = 2.0;

// Value noise on an integer lattice, smoothed; deterministic everywhere.
double lattice(int i, int j) {
    // The casts make negative lattice coordinates wrap modulo 2^32, and unsigned products wrap
    // too, so no signed overflow can occur.
    uint32_t h = static_cast<uint32_t>(i) * 374761393u + static_cast<uint32_t>(j) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // Keeps the low 24 bits, giving a value from 0 to 1 with both ends possible.
    return (h & 0xffffff) / double(0xffffff);
}

// Blends the hashed values of the four surrounding lattice points. floor() rather than truncation
// keeps cells continuous across zero: x = -0.25 gives i = -1 and u = 0.75.
double value_noise(double x, double z) {
    double fx = std::floor(x), fz = std::floor(z);
    int i = static_cast<int>(fx), j = static_cast<int>(fz);
    double u = x - fx, v = z - fz;
    // This curve maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope and curvature at both ends, so
    // neighbouring cells join without a crease.
    u = u * u * u * (u * (u * 6 - 15) + 10);
    v = v * v * v * (v * (v * 6 - 15) + 10);
    double a = lattice(i, j), b = lattice(i + 1, j);
    double c = lattice(i, j + 1), d = lattice(i + 1, j + 1);
    return (a + (b - a) * u) + ((c + (d - c) * u) - (a + (b - a) * u)) * v;
}

// Sums octaves of noise remapped to -1..1, each at half the previous amplitude. The result stays
// inside (-1, 1): six octaves reach at most 0.984.
double fbm(double x, double z, int octaves) {
    double sum = 0, amp = 0.5, freq = 1;
    for (int k = 0; k < octaves; ++k) {
        sum += amp * (value_noise(x * freq, z * freq) * 2 - 1);
        amp *= 0.5;
        freq *= 2.03;
    }
    return sum;
}

// The limits may be given in falling order: with a = 0.82, b = 0.65 and x = 0.735, both
// differences are negative, t is 0.5 and so is the result. Equal limits would divide by zero.
double smoothstep(double a, double b, double x) {
    double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Mountains behind (towards -z), rolling hills in front, a lake basin.
double height(double x, double z) {
    double h = 4.0 + 5.0 * fbm(x / 22.0 + 3.1, z / 22.0 + 7.7, 6);
    // Taking the absolute value folds the noise, so ridge peaks at 1 along the lines where fbm
    // crosses zero. These become sharp crests, and squaring below narrows them.
    double ridge = 1.0 - std::fabs(fbm(x / 30.0 + 11.0, z / 30.0 + 5.0, 5));
    // Adds nothing for z above -5, half strength at z = -25 and up to 17 units from z = -45
    // onwards.
    h += 17.0 * smoothstep(-5.0, -45.0, z) * ridge * ridge;
    double dx = (x + 10.0) / 17.0, dz = (z - 14.0) / 12.0;
    double d2 = dx * dx + dz * dz;
    // The basin is an ellipse centred on (-10, 14) with half-axes 17 and 12. It is 7.5 deep at the
    // centre, and the squared falloff reaches zero with zero slope at the rim, leaving no step.
    if (d2 < 1.0) h -= 7.5 * (1.0 - d2) * (1.0 - d2);
    return h;
}

// Central differences over 2 * step. The y part is positive for a positive step, so the normal
// points upwards however steep the ground is.
Vec3 terrain_normal(double x, double z, double step) {
    double hx = height(x + step, z) - height(x - step, z);
    double hz = height(x, z + step) - height(x, z - step);
    return normalize(Vec3(-hx, 2 * step, -hz));
}

// Each blend covers the result of the ones before it, so the order matters: rock hides sand on
// steep shores, and snow hides rock on high ground.
Vec3 terrain_colour(double h, const Vec3 &n, double x, double z) {
    const Vec3 sand{0.76, 0.70, 0.50}, grass{0.22, 0.42, 0.12}, dry{0.45, 0.48, 0.20};
    const Vec3 rock{0.42, 0.38, 0.34}, snow{0.92, 0.93, 0.96};
    double vary = value_noise(x * 0.35, z * 0.35);
    Vec3 c = grass + (dry - grass) * (0.6 * vary);
    c = c + (sand - c) * (1.0 - smoothstep(kWaterLevel + 0.2, kWaterLevel + 1.0, h));
    c = c + (rock - c) * smoothstep(0.82, 0.65, n.y);
    // The noise lowers the snow line by up to 2 units: snow starts at h = 15 where vary is 0, but
    // at 13 where it is 1. The second factor removes it from slopes with n.y below 0.55.
    c = c + (snow - c) * (smoothstep(15.0, 18.0, h + 2.0 * vary) * smoothstep(0.55, 0.75, n.y));
    return c;
}

// Deterministic generator for the placement of trees.
struct Lcg {
    uint64_t s;
    // Advances the state modulo 2^64 and uses its upper 53 bits, which a double holds exactly, so
    // the result is in [0, 1) and never 1.
    double next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return ((s >> 11) & ((1ull << 53) - 1)) / double(1ull << 53);
    }
};

// Appends solids to a builder that it refers to but does not own, so the builder must outlive it.
// Each call makes its own vertices and sends a normal with each one; segment counts and heights
// must be positive.
class Shapes {
  public:
    explicit Shapes(SceneBuilder &b) : b_(b) {}

    // A closed cylinder standing on `base`, axis along y.
    void cylinder(const Vec3 &base, double r, double h, int segs, int mat) {
        std::vector<int> lo(segs), hi(segs);
        for (int k = 0; k < segs; ++k) {
            double a = 2 * kPi * k / segs;
            Vec3 n{std::cos(a), 0, std::sin(a)};
            lo[k] = b_.add_vertex(base + Vec3(r * n.x, 0, r * n.z), &n);
            hi[k] = b_.add_vertex(base + Vec3(r * n.x, h, r * n.z), &n);
        }
        for (int k = 0; k < segs; ++k) {
            // The modulo joins the last side to the first, reusing its vertices instead of adding
            // a duplicate seam.
            int k1 = (k + 1) % segs;
            b_.add_triangle(lo[k], hi[k], lo[k1], mat);
            b_.add_triangle(lo[k1], hi[k], hi[k1], mat);
        }
        // The disc adds its own rim vertices with upward normals. Sharing the side's vertices
        // would give the edge horizontal normals and blur it.
        disc(base + Vec3(0, h, 0), r, segs, mat);
    }

    void cone(const Vec3 &base, double r, double h, int segs, int mat) {
        // The side runs from (r, 0) at the rim to (0, h) at the tip, and (1, r / h) is
        // perpendicular to it: -r + h * (r / h) = 0.
        double slope = r / h;
        // One tip vertex per side, each with the normal of its own side, so
        // that the tip is not shaded as a single point.
        std::vector<int> ring(segs), tips(segs);
        for (int k = 0; k < segs; ++k) {
            double a = 2 * kPi * k / segs;
            Vec3 n = normalize(Vec3(std::cos(a), slope, std::sin(a)));
            ring[k] = b_.add_vertex(base + Vec3(r * std::cos(a), 0, r * std::sin(a)), &n);
            // The half step points the tip normal through the middle of its side: with 10
            // segments, side 0 gets 18 degrees.
            double am = 2 * kPi * (k + 0.5) / segs;
            Vec3 nt = normalize(Vec3(std::cos(am), slope, std::sin(am)));
            tips[k] = b_.add_vertex(base + Vec3(0, h, 0), &nt);
        }
        for (int k = 0; k < segs; ++k) b_.add_triangle(ring[k], tips[k], ring[(k + 1) % segs], mat);
    }

    void disc(const Vec3 &centre, double r, int segs, int mat) {
        Vec3 up{0, 1, 0};
        int c = b_.add_vertex(centre, &up);
        std::vector<int> ring(segs);
        for (int k = 0; k < segs; ++k) {
            double a = 2 * kPi * k / segs;
            ring[k] = b_.add_vertex(centre + Vec3(r * std::cos(a), 0, r * std::sin(a)), &up);
        }
        for (int k = 0; k < segs; ++k) b_.add_triangle(c, ring[k], ring[(k + 1) % segs], mat);
    }

    // Torus standing upright: its ring lies in the y-z plane, then the whole
    // shape is turned about y by `yaw`.
    void torus(const Vec3 &centre, double major, double minor, int nu, int nv, double yaw,
               int mat) {
        std::vector<int> idx(static_cast<size_t>(nu) * nv);
        double cy = std::cos(yaw), sy = std::sin(yaw);
        // Applied to positions and normals alike, and before the centre is added, so the shape
        // turns about its own axis and the shading follows.
        auto turn = [&](const Vec3 &p) {
            return Vec3(cy * p.x - sy * p.z, p.y, sy * p.x + cy * p.z);
        };
        for (int i = 0; i < nu; ++i) {
            double u = 2 * kPi * i / nu;
            for (int j = 0; j < nv; ++j) {
                double v = 2 * kPi * j / nv;
                // ring in the y-z plane, tube around it
                Vec3 ring_dir{0, std::cos(u), std::sin(u)};
                // n points from the tube's centre line to its surface. At v = 0 it equals
                // ring_dir, which puts that vertex on the outer rim at major + minor.
                Vec3 n = ring_dir * std::cos(v) + Vec3(1, 0, 0) * std::sin(v);
                Vec3 p = ring_dir * major + n * minor;
                Vec3 tn = turn(n);
                idx[static_cast<size_t>(i) * nv + j] = b_.add_vertex(centre + turn(p), &tn);
            }
        }
        for (int i = 0; i < nu; ++i)
            for (int j = 0; j < nv; ++j) {
                int a = idx[static_cast<size_t>(i) * nv + j];
                // Both indexes wrap, closing the ring and the tube with nu * nv vertices and no
                // seam.
                int b = idx[static_cast<size_t>((i + 1) % nu) * nv + j];
                int c = idx[static_cast<size_t>(i) * nv + (j + 1) % nv];
                int d = idx[static_cast<size_t>((i + 1) % nu) * nv + (j + 1) % nv];
                b_.add_triangle(a, b, c, mat);
                b_.add_triangle(c, b, d, mat);
            }
    }

    // Sphere from a subdivided icosahedron: even triangles, no poles.
    void icosphere(const Vec3 &centre, double r, int levels, int mat) {
        const double t = (1.0 + std::sqrt(5.0)) / 2.0;
        std::vector<Vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                               {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                               {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
        // Unit length is kept for all points, including later midpoints, because v serves both as
        // position before scaling and as normal.
        for (Vec3 &p : v) p = normalize(p);
        std::vector<int> f = {0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                              4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                              6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
        for (int l = 0; l < levels; ++l) {
            // Remembers the midpoints of one level, so two triangles sharing an edge also share
            // its new vertex.
            std::map<std::pair<int, int>, int> mid;
            auto midpoint = [&](int a, int b) {
                // Sorting makes the edge a-b and the edge b-a the same key. The pair refers to the
                // parameters a and b, which last for the whole call.
                auto key = std::minmax(a, b);
                auto it = mid.find(key);
                if (it != mid.end()) return it->second;
                v.push_back(normalize(v[a] + v[b]));
                int m = static_cast<int>(v.size()) - 1;
                mid.emplace(key, m);
                return m;
            };
            std::vector<int> g;
            g.reserve(f.size() * 4);
            for (size_t k = 0; k < f.size(); k += 3) {
                int a = f[k], b = f[k + 1], c = f[k + 2];
                int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
                // Three corner triangles and the central one, all in the parent's winding. The 20
                // starting faces become 80, then 320, and 20480 after five levels.
                g.insert(g.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
            }
            f.swap(g);
        }
        std::vector<int> idx(v.size());
        for (size_t k = 0; k < v.size(); ++k) idx[k] = b_.add_vertex(centre + v[k] * r, &v[k]);
        for (size_t k = 0; k < f.size(); k += 3)
            b_.add_triangle(idx[f[k]], idx[f[k + 1]], idx[f[k + 2]], mat);
    }

  private:
    SceneBuilder &b_;
};

Material material(const char *name, Vec3 colour, double opacity, double specular,
                  double shininess) {
    Material m;
    m.name = name;
    m.colour = colour;
    m.opacity = opacity;
    m.specular = specular;
    m.shininess = shininess;
    return m;
}

// Adds (n + 1) * (n + 1) vertices row by row along x, then two triangles per square. n must be at
// least 1.
void add_terrain(SceneBuilder &b, int n, int mat) {
    double step = 2 * kHalfSize / n;
    int first = b.vertex_count();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            double x = -kHalfSize + i * step, z = -kHalfSize + j * step;
            double h = height(x, z);
            Vec3 nrm = terrain_normal(x, z, step);
            Vec3 col = terrain_colour(h, nrm, x, z);
            b.add_vertex(Vec3(x, h, z), &nrm, &col);
        }
    // Squares split along alternating diagonals, which shades evenly.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // a is a square's corner and c the vertex one row further in z. With n = 4, i = 2 and
            // j = 1 they are first + 7 and first + 12.
            int a = first + j * (n + 1) + i, c = a + (n + 1);
            if ((i + j) & 1) {
                b.add_triangle(a, c, a + 1, mat);
                b.add_triangle(a + 1, c, c + 1, mat);
            } else {
                b.add_triangle(a, c, c + 1, mat);
                b.add_triangle(a, c + 1, a + 1, mat);
            }
        }
}

// Walls of soil around the terrain down to a flat base, so that the scene
// reads as a block cut out of the ground.
void add_skirt(SceneBuilder &b, int n, double base, int mat) {
    const Vec3 soil{0.36, 0.27, 0.20}, dark{0.22, 0.17, 0.13};
    double step = 2 * kHalfSize / n;
    struct Side {
        double x0, z0, dx, dz;
        Vec3 normal;
    };
    // The sides go round the square, each starting at the corner where the previous one ends.
    const Side sides[4] = {{-kHalfSize, kHalfSize, 1, 0, {0, 0, 1}},
                           {kHalfSize, kHalfSize, 0, -1, {1, 0, 0}},
                           {kHalfSize, -kHalfSize, -1, 0, {0, 0, -1}},
                           {-kHalfSize, -kHalfSize, 0, 1, {-1, 0, 0}}};
    for (const Side &s : sides) {
        int first = b.vertex_count();
        for (int i = 0; i <= n; ++i) {
            // Same spacing and height function as the terrain, so with an equal n the top edge
            // lines up with the border of the ground. The basin does not reach the border, where
            // the ground therefore stays above -1.
            double x = s.x0 + s.dx * i * step, z = s.z0 + s.dz * i * step;
            b.add_vertex(Vec3(x, height(x, z), z), &s.normal, &soil);
            b.add_vertex(Vec3(x, base, z), &s.normal, &dark);
        }
        for (int i = 0; i < n; ++i) {
            // Vertices alternate between top and base, so column i starts at first + 2 * i and the
            // next column two later.
            int top = first + 2 * i;
            b.add_triangle(top, top + 1, top + 2, mat);
            b.add_triangle(top + 2, top + 1, top + 3, mat);
        }
    }
    Vec3 down{0, -1, 0};
    int c[4];
    // Bit 0 of k selects the x side and bit 1 the z side, so corners 1 and 2 form the shared
    // diagonal.
    for (int k = 0; k < 4; ++k)
        c[k] =
            b.add_vertex(Vec3(k & 1 ? kHalfSize : -kHalfSize, base, k & 2 ? kHalfSize : -kHalfSize),
                         &down, &dark);
    b.add_triangle(c[0], c[1], c[2], mat);
    b.add_triangle(c[2], c[1], c[3], mat);
}

void add_water(SceneBuilder &b, int mat) {
    // The whole square: water wherever the ground lies below its level.
    const double x0 = -kHalfSize, x1 = kHalfSize, z0 = -kHalfSize, z1 = kHalfSize;
    // Fixed whatever the detail, since the sheet is flat.
    const int n = 16;
    Vec3 up{0, 1, 0};
    int first = b.vertex_count();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            b.add_vertex(Vec3(x0 + (x1 - x0) * i / n, kWaterLevel, z0 + (z1 - z0) * j / n), &up);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            int a = first + j * (n + 1) + i, c = a + (n + 1);
            b.add_triangle(a, c, a + 1, mat);
            b.add_triangle(a + 1, c, c + 1, mat);
        }
}

// A circle in the x-z plane that no tree centre may enter. Only the centre is tested, so r has to
// include room for the foliage.
struct Keepout {
    double x, z, r;
};

}  // namespace

// detail is the number of terrain squares along each side and must be positive. It also sets the
// roundness of the solids and the number of trees.
void make_builtin_scene(int detail, Scene &scene) {
    SceneBuilder b(scene);
    scene.description = "built-in scene";
    scene.up_axis = 1;
    scene.has_view = true;
    scene.view_eye = Vec3(40, 22, 68);
    scene.view_target = Vec3(-6, 4, -6);
    int ground = b.add_material(material("terrain", {0.4, 0.4, 0.3}, 1.0, 0.0, 8));
    int water = b.add_material(material("water", {0.20, 0.42, 0.55}, 0.45, 0.6, 120));
    int glass = b.add_material(material("glass", {0.70, 0.88, 1.00}, 0.28, 1.0, 200));
    int ceramic = b.add_material(material("ceramic", {0.70, 0.10, 0.08}, 1.0, 0.5, 60));
    int stone = b.add_material(material("stone", {0.62, 0.60, 0.56}, 1.0, 0.1, 16));
    int roof = b.add_material(material("roof", {0.35, 0.16, 0.12}, 1.0, 0.2, 24));
    int bark = b.add_material(material("bark", {0.30, 0.20, 0.12}, 1.0, 0.0, 8));
    int leaves = b.add_material(material("leaves", {0.08, 0.26, 0.10}, 1.0, 0.05, 12));

    add_terrain(b, detail, ground);
    add_skirt(b, detail, -6.0, ground);
    add_water(b, water);

    Shapes s(b);
    // A detail of 200 gives 25 segments, a 50 by 25 torus and a level 4 sphere of 5120 triangles.
    int fine = std::clamp(detail / 8, 12, 96);
    int levels = detail >= 400 ? 5 : detail >= 120 ? 4 : detail >= 48 ? 3 : 2;

    const Vec3 ball{9.0, 0, 16.0};
    double ball_r = 5.5;
    // The sphere's lowest point lies 0.6 below the ground at its centre, so it looks settled
    // rather than balanced on a point.
    s.icosphere(Vec3(ball.x, height(ball.x, ball.z) + ball_r - 0.6, ball.z), ball_r, levels, glass);

    const Vec3 ring{-24.0, 0, 2.0};
    s.torus(Vec3(ring.x, height(ring.x, ring.z) + 3.9, ring.z), 3.2, 1.0, 2 * fine, fine, 0.6,
            ceramic);

    const Vec3 tower{17.0, 0, -6.0};
    // Sunk by 1 unit so that sloping ground is less likely to expose the foot. The upper parts are
    // stacked from this base at 7 and 12, the summed heights of those below.
    double base = height(tower.x, tower.z) - 1.0;
    s.cylinder(Vec3(tower.x, base, tower.z), 2.6, 7.0, fine, stone);
    s.cylinder(Vec3(tower.x, base + 7.0, tower.z), 2.0, 5.0, fine, stone);
    s.cone(Vec3(tower.x, base + 12.0, tower.z), 2.8, 4.0, fine, roof);

    const Keepout keep[] = {
        {ball.x, ball.z, ball_r + 1.5}, {ring.x, ring.z, 5.0}, {tower.x, tower.z, 4.0}};
    // Neither the seed nor the acceptance tests depend on detail, so raising it extends the list
    // of trees without moving the earlier ones.
    Lcg rng{0x5eed5eedull};
    int wanted = std::clamp(detail / 3, 12, 240), placed = 0;
    // The cap on tries ends the loop even when too little ground qualifies, in which case fewer
    // trees than wanted are placed.
    for (int tries = 0; placed < wanted && tries < wanted * 40; ++tries) {
        // Three numbers are drawn before any test, so each try uses the same amount of the
        // sequence. Adding or reordering draws moves the trees.
        double x = -46 + 92 * rng.next(), z = -46 + 92 * rng.next();
        double size = 0.6 + 0.5 * rng.next();
        double h = height(x, z);
        Vec3 n = terrain_normal(x, z, 0.5);
        // Keeps trees off the shore, the high ground and slopes steeper than about 32 degrees.
        if (h < kWaterLevel + 0.8 || h > 13.0 || n.y < 0.85) continue;
        bool free = true;
        for (const Keepout &k : keep)
            if ((x - k.x) * (x - k.x) + (z - k.z) * (z - k.z) < k.r * k.r) free = false;
        if (!free) continue;
        s.cylinder(Vec3(x, h - 0.3, z), 0.18 * size, 1.3 * size, 6, bark);
        // The trunk top is at h - 0.3 + 1.3 * size and the foliage starts at h + 0.8 * size. They
        // just meet at the smallest size, 0.6, where both are h + 0.48, and overlap for larger
        // ones.
        s.cone(Vec3(x, h + 0.8 * size, z), 1.2 * size, 3.6 * size, 10, leaves);
        ++placed;
    }
}

}  // namespace render
