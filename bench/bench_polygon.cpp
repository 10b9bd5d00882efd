// Ear clipping of large star-shaped polygons. Loop removal and the ear
// tests scan the ring for crossings, so the time grows with the square of
// the vertex count.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "KeLP.h"

namespace {

// Vertices at increasing angles around the origin with random radii: a
// simple polygon with about as many reflex corners as convex ones.
std::vector<std::array<double, 3>> star_polygon(int n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> gap(0.5, 1.0), radius(0.5, 1.0);
    std::vector<double> angle(n);
    double total = 0;
    for (int i = 0; i < n; ++i) angle[i] = total += gap(rng);
    std::vector<std::array<double, 3>> points(n);
    for (int i = 0; i < n; ++i) {
        double t = 2 * 3.141592653589793 * angle[i] / total, r = radius(rng);
        points[i] = {r * std::cos(t), r * std::sin(t), 0.25 * r * std::cos(t)};
    }
    return points;
}

void BM_StarPolygon(benchmark::State &state) {
    const int n = int(state.range(0));
    std::vector<std::array<double, 3>> points = star_polygon(n, 12345);
    std::vector<double *> refs;
    for (auto &p : points) refs.push_back(p.data());
    int result = 0;
    for (auto _ : state) {
        Octree *octree = KeLP_initialize_octree();
        result = KeLP_add_polygon(n, refs.data(), 0, octree);
        KeLP_free(octree);
    }
    if (result != 2) state.SkipWithError("the polygon was not cut completely");
    state.counters["vertices"] = n;
}

BENCHMARK(BM_StarPolygon)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StarPolygon)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
