// Procedural scenes for the benchmarks, handed to the library through the
// vertex callback. Nothing is stored per triangle: each triangle's vertices
// are computed from its index whenever the library asks.
//
// Every scene is a struct with a constructor taking the triangle count, a
// static `vertex` callback (the user data is the scene itself), a
// `surface_count()` and a `declare(octree)` that hands both over:
//
//   kelp_bench::TerrainScene scene(1000000);
//   scene.declare(octree);
//   KeLP_lock_octree(octree);
//
// Scenes lie in the unit square or cube, triangles numbered row by row
// (terrain, floor) or at random (soup).
#pragma once

#include <cmath>
#include <cstdint>

#include "KeLP.h"

namespace kelp_bench {

// A stateless hash of (seed, index, k) to a double in [0, 1).
inline double hash_unit(uint64_t seed, uint64_t index, uint64_t k) {
    uint64_t x =
        seed * 0x9E3779B97F4A7C15ull + index * 0xBF58476D1CE4E5B9ull + k * 0x94D049BB133111EBull;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<double>(x >> 11) * (1.0 / 9007199254740992.0);
}

// The triangles of a grid of `side` x `side` square quads over the unit
// square, two per quad, quads row by row; the last row may be partial.
struct QuadGrid {
    int count;
    int side;
    explicit QuadGrid(int n) : count(n), side(static_cast<int>(std::ceil(std::sqrt(n / 2.0)))) {
        if (side < 1) side = 1;
    }
    // The (x, y) corners of triangle s.
    void corners(int s, double x[3], double y[3]) const {
        int quad = s / 2, row = quad / side, col = quad % side;
        double d = 1.0 / side, x0 = col * d, y0 = row * d;
        if (s % 2 == 0) {
            x[0] = x0, y[0] = y0, x[1] = x0 + d, y[1] = y0, x[2] = x0, y[2] = y0 + d;
        } else {
            x[0] = x0 + d, y[0] = y0, x[1] = x0 + d, y[1] = y0 + d, x[2] = x0, y[2] = y0 + d;
        }
    }
    // The vertices of triangle s over the grid, at the heights height(x, y).
    template <class Height>
    void vertices(int s, Height height, double p0[3], double p1[3], double p2[3]) const {
        double x[3], y[3];
        corners(s, x, y);
        double *p[3] = {p0, p1, p2};
        for (int v = 0; v < 3; ++v) {
            p[v][0] = x[v];
            p[v][1] = y[v];
            p[v][2] = height(x[v], y[v]);
        }
    }
};

// A height field: smooth hills up to 0.12 high over the unit square, from
// polynomial bumps, worked out on every call. A call costs more than
// sorting its triangle into a child, and a lazy build asks once per level a
// triangle is sorted at: the callback takes most of a large terrain's first
// rays.
struct TerrainScene {
    QuadGrid grid;
    explicit TerrainScene(int n) : grid(n) {}
    int surface_count() const { return grid.count; }

    static double bump(double t) {
        t -= std::floor(t);
        return 16 * t * t * (1 - t) * (1 - t);
    }
    static double height(double x, double y) {
        return 0.1 * bump(3 * x) * bump(2 * y) + 0.02 * bump(11 * x + 7 * y);
    }
    static void vertex(int s, void *user, double p0[3], double p1[3], double p2[3]) {
        static_cast<const TerrainScene *>(user)->grid.vertices(s, &height, p0, p1, p2);
    }
    void declare(Octree *octree) {
        KeLPX_define_external_data(&vertex, nullptr, this, surface_count(), octree);
    }
};

// A flat floor: the unit square at z = 0.
struct FloorScene {
    QuadGrid grid;
    explicit FloorScene(int n) : grid(n) {}
    int surface_count() const { return grid.count; }

    static void vertex(int s, void *user, double p0[3], double p1[3], double p2[3]) {
        static_cast<const FloorScene *>(user)->grid.vertices(
            s, [](double, double) { return 0.0; }, p0, p1, p2);
    }
    void declare(Octree *octree) {
        KeLPX_define_external_data(&vertex, nullptr, this, surface_count(), octree);
    }
};

// Small triangles at random in the unit cube, in random order: centres
// uniform, vertices within `edge` of the centre on each axis, with `edge`
// such that edges are about the mean spacing of the centres, n^(-1/3).
struct SoupScene {
    int count;
    uint64_t seed;
    double edge;
    explicit SoupScene(int n, uint64_t seed_ = 1)
        : count(n), seed(seed_), edge(1.5 * std::cbrt(1.0 / (n > 0 ? n : 1))) {}
    int surface_count() const { return count; }

    static void vertex(int s, void *user, double p0[3], double p1[3], double p2[3]) {
        const auto *scene = static_cast<const SoupScene *>(user);
        double *p[3] = {p0, p1, p2};
        for (int a = 0; a < 3; ++a) {
            double c = hash_unit(scene->seed, static_cast<uint64_t>(s), a);
            for (int v = 0; v < 3; ++v)
                p[v][a] =
                    c + scene->edge *
                            (hash_unit(scene->seed, static_cast<uint64_t>(s), 3 + 3 * v + a) - 0.5);
        }
    }
    void declare(Octree *octree) {
        KeLPX_define_external_data(&vertex, nullptr, this, surface_count(), octree);
    }
};

}  // namespace kelp_bench
