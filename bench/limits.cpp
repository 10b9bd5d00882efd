// The library at its limits, run by hand (not a test: it takes minutes and
// gigabytes):
//
//   build/bench/limits most_surfaces   the largest declaration the library
//                                      takes, 134,217,728 triangles of a
//                                      height field, locked and traced
//   build/bench/limits one_cell        10,000,000 triangles inside one
//                                      top-level cell, traced through
//
// Each prints the time of each step, the octree's size report and the
// process's peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <random>

#include "KeLP.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Two triangles per square of a side x side height field, in index order.
struct HeightField {
    int side;
    static void vertices(int s, void *user, double p0[3], double p1[3], double p2[3]) {
        const int side = static_cast<const HeightField *>(user)->side;
        const int square = s / 2, i = square % side, j = square / side;
        auto at = [&](int x, int y, double p[3]) {
            p[0] = x;
            p[1] = y;
            p[2] = std::sin(x * 0.01) * std::cos(y * 0.013) * 20.0;
        };
        if (s % 2 == 0) {
            at(i, j, p0), at(i + 1, j, p1), at(i, j + 1, p2);
        } else {
            at(i + 1, j, p0), at(i + 1, j + 1, p1), at(i, j + 1, p2);
        }
    }
};

// Tiny triangles in a cube of side 0.001 at the origin, and two large ones
// a thousand units away that stretch the grid: the cube lies in one cell.
struct Cluster {
    int count;
    static void vertices(int s, void *user, double p0[3], double p1[3], double p2[3]) {
        const int count = static_cast<const Cluster *>(user)->count;
        if (s >= count - 2) {
            const double x = s == count - 1 ? 1000 : -1000;
            const double a[3] = {x, -1000, -1000}, b[3] = {x, 1000, -1000}, c[3] = {x, 0, 1000};
            std::memcpy(p0, a, sizeof a), std::memcpy(p1, b, sizeof b),
                std::memcpy(p2, c, sizeof c);
            return;
        }
        // A cheap hash of the index for the positions: the callback runs
        // for every surface at every split.
        uint64_t h = static_cast<uint64_t>(s) * 0x9E3779B97F4A7C15ull;
        auto next = [&h] {
            h ^= h >> 29;
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 32;
            return double(h >> 11) * 0x1.0p-53;
        };
        for (int a = 0; a < 3; ++a) p0[a] = 0.001 * next();
        for (int a = 0; a < 3; ++a)
            p1[a] = p0[a] + 0.00002 * next(), p2[a] = p0[a] + 0.00002 * next();
    }
};

void trace_down(Octree *octree, int rays, double lo, double hi, double height, double *hit_share) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(lo, hi);
    int hits = 0;
    Ray ray{}, result{};
    for (int i = 0; i < rays; ++i) {
        ray.origin[0] = u(rng), ray.origin[1] = u(rng), ray.origin[2] = height;
        ray.cell_state = -1;
        ray.max_distance = 1e20;
        ray.ignored_surface = -1;
        ray.octree = octree;
        KeLP_set_ray_direction(&ray, 0.01, 0.02, -1);
        hits += KeLP_ray_trace(&ray, &result);
    }
    *hit_share = double(hits) / rays;
}

int run(Octree *octree, KeLP_vertex_fn fn, void *user, int n, int rays, double lo, double hi,
        double height) {
    auto start = std::chrono::steady_clock::now();
    KeLPX_define_external_data(fn, nullptr, user, n, octree);
    std::printf("declared %d surfaces in %.1f s, peak %.0f MB\n", n, seconds_since(start),
                peak_mb());
    start = std::chrono::steady_clock::now();
    KeLP_lock_octree(octree);
    std::printf("locked in %.1f s, peak %.0f MB\n", seconds_since(start), peak_mb());
    start = std::chrono::steady_clock::now();
    double share = 0;
    trace_down(octree, 1, lo, hi, height, &share);
    std::printf("first ray in %.2f s\n", seconds_since(start));
    start = std::chrono::steady_clock::now();
    trace_down(octree, rays, lo, hi, height, &share);
    std::printf("%d rays in %.1f s, %.0f%% hit, octree %.1f MB, peak %.0f MB\n", rays,
                seconds_since(start), share * 100, KeLP_print_size(nullptr, octree) * 1e-6,
                peak_mb());
    KeLP_print_size(stdout, octree);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s most_surfaces|one_cell\n", argv[0]);
        return 2;
    }
    Octree *octree = KeLP_initialize_octree();
    int status = 2;
    if (std::strcmp(argv[1], "most_surfaces") == 0) {
        HeightField field{8192};  // 8192 x 8192 squares: 134,217,728 triangles
        status = run(octree, HeightField::vertices, &field, 2 * field.side * field.side, 10000, 0,
                     field.side, 100);
    } else if (std::strcmp(argv[1], "one_cell") == 0) {
        Cluster cluster{10000000};
        status = run(octree, Cluster::vertices, &cluster, cluster.count, 1000, 0, 0.001, 0.0015);
    } else {
        std::fprintf(stderr, "unknown run %s\n", argv[1]);
    }
    KeLP_free(octree);
    return status;
}
