// Ray throughput: primary rays from a pinhole camera (1024 x 1024), shadow
// rays from their hits to a point light, and incoherent random rays, on
// procedural scenes of 100,000 to 10,000,000 triangles and on real scanned
// meshes (bench/fetch_meshes.sh puts them in build/bench-data/).
//
//   build/bench/bench_trace --benchmark_filter=Terrain/1000000
//   KELP_BENCH_MESH=path/to/mesh.off build/bench/bench_trace
//   KELP_BENCH_LIMIT=0 KELP_BENCH_THRESHOLD=8 build/bench/bench_trace   (size limit, threshold)
//   KELP_BENCH_PACKED=0 build/bench/bench_trace                        (the default layout)
//
// The octrees use the packed layout (KeLP_set_packed_leaves), the faster
// one; KELP_BENCH_PACKED=0 traces the library's default layout instead.
//
// Each benchmark reports rays per second and the octree's total size at
// the end. The octree of a scene is built once and kept for all its
// queries, lazily filled by the first rays, as a renderer would see it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KeLP.h"
#include "mesh_scene.h"
#include "scenes.h"

namespace {

constexpr int kImageSide = 1024;
constexpr int kRandomRays = 1 << 20;

// One scene with its octree, its camera and light, and the primary hits
// the shadow rays start from.
struct Workload {
    std::unique_ptr<kelp_bench::TerrainScene> terrain;
    std::unique_ptr<kelp_bench::FloorScene> floor;
    std::unique_ptr<kelp_bench::SoupScene> soup;
    std::unique_ptr<kelp_bench::MeshScene> mesh;
    Octree *octree = nullptr;
    double lo[3], hi[3];
    double eye[3], light[3];
    std::vector<Ray> hits;
};

std::map<std::string, Workload *> workloads;

Workload *workload(const std::string &kind, int n, const std::string &path) {
    std::string key = kind + "/" + std::to_string(n) + path;
    auto found = workloads.find(key);
    if (found != workloads.end()) return found->second;
    auto *w = new Workload;
    KeLP_VERBOSE = nullptr;
    w->octree = KeLP_initialize_octree();
    if (const char *limit = std::getenv("KELP_BENCH_LIMIT"))
        KeLP_set_parameters(std::atoi(limit), 0, w->octree);
    if (const char *t = std::getenv("KELP_BENCH_THRESHOLD"))
        KeLP_set_surface_threshold(std::atoi(t), w->octree);
    const char *packed = std::getenv("KELP_BENCH_PACKED");
    KeLP_set_packed_leaves(packed ? std::atoi(packed) : 1, w->octree);
    if (kind == "Terrain")
        (w->terrain = std::make_unique<kelp_bench::TerrainScene>(n))->declare(w->octree);
    if (kind == "Floor")
        (w->floor = std::make_unique<kelp_bench::FloorScene>(n))->declare(w->octree);
    if (kind == "Soup") (w->soup = std::make_unique<kelp_bench::SoupScene>(n))->declare(w->octree);
    if (kind == "Mesh") {
        w->mesh = std::make_unique<kelp_bench::MeshScene>();
        if (!w->mesh->load(path)) {
            std::fprintf(stderr, "cannot read mesh %s\n", path.c_str());
            std::exit(1);
        }
        w->mesh->declare(w->octree);
    }
    std::srand(1);
    KeLP_lock_octree(w->octree);
    double box[6];
    KeLP_get_bounding_box(box, w->octree);
    double size = 0;
    for (int a = 0; a < 3; ++a) {
        w->lo[a] = box[a];
        w->hi[a] = box[a] + box[3 + a];
        size = std::max(size, box[3 + a]);
    }
    // The camera looks down at the scene's centre from the front and above.
    double centre[3] = {(w->lo[0] + w->hi[0]) / 2, (w->lo[1] + w->hi[1]) / 2,
                        (w->lo[2] + w->hi[2]) / 2};
    double eye[3] = {centre[0], centre[1] - 1.1 * size, centre[2] + 0.8 * size};
    double light[3] = {centre[0] - 0.3 * size, centre[1] - 0.2 * size, centre[2] + 1.5 * size};
    for (int a = 0; a < 3; ++a) {
        w->eye[a] = eye[a];
        w->light[a] = light[a];
    }
    workloads[key] = w;
    return w;
}

void camera_ray(const Workload &w, int px, int py, Ray &ray) {
    double centre[3] = {(w.lo[0] + w.hi[0]) / 2, (w.lo[1] + w.hi[1]) / 2, (w.lo[2] + w.hi[2]) / 2};
    double f[3], len = 0;
    for (int a = 0; a < 3; ++a) len += (f[a] = centre[a] - w.eye[a]) * f[a];
    len = std::sqrt(len);
    for (double &c : f) c /= len;
    double r[3] = {f[1], -f[0], 0};  // right, horizontal
    double rl = std::sqrt(r[0] * r[0] + r[1] * r[1]);
    r[0] /= rl, r[1] /= rl;
    double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    double scale = std::tan(25.0 * M_PI / 180.0);
    double sx = ((px + 0.5) / kImageSide * 2 - 1) * scale,
           sy = ((py + 0.5) / kImageSide * 2 - 1) * scale;
    for (int a = 0; a < 3; ++a) ray.origin[a] = w.eye[a];
    KeLP_set_ray_direction(&ray, f[0] + sx * r[0] + sy * u[0], f[1] + sx * r[1] + sy * u[1],
                           f[2] + sx * r[2] + sy * u[2]);
    ray.max_distance = 1e20;
    ray.ignored_surface = -1;
    ray.octree = w.octree;
}

void report(benchmark::State &state, const Workload &w, int64_t rays) {
    state.counters["rays/s"] =
        benchmark::Counter(static_cast<double>(rays), benchmark::Counter::kIsRate);
    state.counters["total_MB"] = KeLP_print_size(nullptr, w.octree) * 1e-6;
}

void primary(benchmark::State &state, const std::string &kind, int n, const std::string &path) {
    Workload *w = workload(kind, n, path);
    int64_t rays = 0;
    for (auto _ : state) {
        w->hits.clear();
        Ray ray{}, hit{};
        ray.cell_state = -1;
        for (int y = 0; y < kImageSide; ++y)
            for (int x = 0; x < kImageSide; ++x) {
                camera_ray(*w, x, y, ray);  // the eye stays put: its cell is cached
                if (KeLP_ray_trace(&ray, &hit)) w->hits.push_back(hit);
            }
        rays += int64_t(kImageSide) * kImageSide;
    }
    state.counters["hit_fraction"] =
        static_cast<double>(w->hits.size()) / (kImageSide * kImageSide);
    report(state, *w, rays);
}

void shadow(benchmark::State &state, const std::string &kind, int n, const std::string &path) {
    Workload *w = workload(kind, n, path);
    if (w->hits.empty()) primary(state, kind, n, path);  // needs the hits first
    int64_t rays = 0, blocked = 0;
    for (auto _ : state) {
        for (Ray &r : w->hits) {
            double d[3] = {w->light[0] - r.origin[0], w->light[1] - r.origin[1],
                           w->light[2] - r.origin[2]};
            double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            r.cell_state = -1;
            KeLP_set_ray_direction(&r, d[0], d[1], d[2]);
            blocked += KeLP_shadow_trace(&r, len);
        }
        rays += static_cast<int64_t>(w->hits.size());
    }
    state.counters["blocked_fraction"] = rays ? static_cast<double>(blocked) / rays : 0;
    report(state, *w, rays);
}

void incoherent(benchmark::State &state, const std::string &kind, int n, const std::string &path) {
    Workload *w = workload(kind, n, path);
    std::vector<double> rnd(6 * kRandomRays);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> g;
    for (int i = 0; i < kRandomRays; ++i) {
        for (int a = 0; a < 3; ++a) rnd[6 * i + a] = w->lo[a] + u(rng) * (w->hi[a] - w->lo[a]);
        for (int a = 0; a < 3; ++a) rnd[6 * i + 3 + a] = g(rng);
    }
    int64_t rays = 0;
    for (auto _ : state) {
        Ray ray{}, hit{};
        for (int i = 0; i < kRandomRays; ++i) {
            const double *p = &rnd[6 * static_cast<size_t>(i)];
            for (int a = 0; a < 3; ++a) ray.origin[a] = p[a];
            KeLP_set_ray_direction(&ray, p[3], p[4], p[5]);
            ray.max_distance = 1e20;
            ray.ignored_surface = -1;
            ray.octree = w->octree;
            ray.cell_state = -1;
            benchmark::DoNotOptimize(KeLP_ray_trace(&ray, &hit));
        }
        rays += kRandomRays;
    }
    report(state, *w, rays);
}

// Each query runs first on cells not built yet ("cold": the rays pay for
// the lazy building), then again on the octree as they left it ("warm").
void register_scene(const std::string &kind, int n, const std::string &path = "") {
    std::string name =
        kind + "/" + (path.empty() ? std::to_string(n) : path.substr(path.find_last_of('/') + 1));
    auto add = [&](const char *query,
                   void (*fn)(benchmark::State &, const std::string &, int, const std::string &),
                   int iterations) {
        benchmark::RegisterBenchmark((name + "/" + query).c_str(), fn, kind, n, path)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations);
    };
    add("primary_cold", primary, 1);
    add("primary_warm", primary, 2);
    add("shadow", shadow, 2);
    add("incoherent_cold", incoherent, 1);
    add("incoherent_warm", incoherent, 2);
}

}  // namespace

int main(int argc, char **argv) {
    for (const char *kind : {"Terrain", "Floor", "Soup"})
        for (int n : {100000, 1000000, 10000000}) register_scene(kind, n);
    std::vector<std::string> meshes;
    if (const char *env = std::getenv("KELP_BENCH_MESH")) meshes.push_back(env);
    for (const char *file :
         {"build/bench-data/armadillo.off", "build/bench-data/ChineseDragon-10kv.off"})
        if (FILE *f = std::fopen(file, "r")) std::fclose(f), meshes.push_back(file);
    for (const std::string &m : meshes) register_scene("Mesh", 0, m);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto &w : workloads) KeLP_free(w.second->octree);
    return 0;
}
