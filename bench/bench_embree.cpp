// libKeLP next to Embree 3 on the same rays: primary rays from a pinhole
// camera (1024 x 1024), shadow rays from their hits to a point light, and
// 1M incoherent random rays, on procedural terrain and soup of 100,000 and
// 1,000,000 triangles and on the scanned meshes of bench/fetch_meshes.sh.
// Both sides trace one ray at a time on one thread (KeLP_ray_trace and
// KeLP_shadow_trace against rtcIntersect1 and rtcOccluded1).
//
//   build/bench/bench_embree --benchmark_filter='Terrain/1000000/'
//   KELP_BENCH_LARGE=1 build/bench/bench_embree          (adds 10M triangles)
//   KELP_BENCH_MESH=path/to/mesh.off build/bench/bench_embree
//   KELP_BENCH_EMBREE_CONFIG=threads=0 build/bench/bench_embree  (parallel build)
//   KELP_BENCH_PACKED=0 build/bench/bench_embree         (KeLP rows in the default layout)
//
// Rows are named <scene>/<query>/<library>; KeLP runs twice, with the
// default parameters and with no size limit (KeLP_nolimit). Each row
// reports rays/s and the memory held (total_MB: the octree for KeLP, the
// BVH plus the triangle buffers it needs for Embree). The Embree build row
// times rtcCommitScene; KeLP's lock time is on its primary_cold row, whose
// rays also pay for the lazy building.
//
// As a sanity check, every KeLP primary row compares the surface hit at
// each pixel with Embree's (agreement); below 99.9% it says so on stderr
// and the program exits with 1.
#include <benchmark/benchmark.h>

#include <embree3/rtcore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
constexpr double kAgreementFloor = 0.999;
// Embree has no "ignore the surface I start on": shadow rays start this
// far along (times the scene size) instead, well above float rounding.
constexpr double kShadowBias = 1e-5;

RTCDevice device = nullptr;
std::atomic<int64_t> embree_bytes{0};
bool oracle_failed = false;

struct SceneSetup {
    std::string kind;  // Terrain, Soup or Mesh
    int n;             // triangles of a procedural scene
    std::string path;  // file of a mesh
    std::string name() const {
        return kind + "/" +
               (path.empty() ? std::to_string(n) : path.substr(path.find_last_of('/') + 1));
    }
};

// One KeLP octree over the scene, with the primary hits its shadow rays
// start from and the surface seen at each pixel (-1: none).
struct KelpRun {
    Octree *octree = nullptr;
    double lock_ms = 0;
    std::vector<Ray> hits;
    std::vector<int> ids;
};

struct EmbreeRun {
    RTCScene scene = nullptr;
    double bvh_bytes = 0;
    std::vector<std::array<double, 3>> hits;
    std::vector<int> ids;
};

// The host's triangles, the rays both libraries see and each library's
// state for them.
struct Scene {
    SceneSetup setup;
    std::unique_ptr<kelp_bench::TerrainScene> terrain;
    std::unique_ptr<kelp_bench::SoupScene> soup;
    std::unique_ptr<kelp_bench::MeshScene> mesh;
    KeLP_vertex_fn vertex = nullptr;
    void *user = nullptr;
    int count = 0;

    double lo[3], hi[3], size = 0;
    double eye[3], light[3], forward[3], right[3], up[3];
    std::vector<double> random_rays;  // origin then unit direction, per ray

    // Three vertices per triangle as the callback gives them, so Embree
    // gets exactly KeLP's triangles (rounded to float).
    std::vector<float> xyz;
    std::vector<unsigned> index;

    KelpRun kelp[2];  // default parameters, no size limit
    EmbreeRun embree;

    ~Scene() {
        for (KelpRun &k : kelp)
            if (k.octree) KeLP_free(k.octree);
        if (embree.scene) rtcReleaseScene(embree.scene);
    }
};

const char *const kKelpNames[2] = {"KeLP", "KeLP_nolimit"};

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void normalise(double v[3]) {
    double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int a = 0; a < 3; ++a) v[a] /= len;
}

void materialise(Scene &s) {
    s.xyz.assign(9 * static_cast<size_t>(s.count) + 3,
                 0.0f);  // Embree reads 16 bytes at the last vertex
    s.index.resize(3 * static_cast<size_t>(s.count));
    for (int a = 0; a < 3; ++a) s.lo[a] = HUGE_VAL, s.hi[a] = -HUGE_VAL;
    for (int t = 0; t < s.count; ++t) {
        double p[3][3];
        s.vertex(t, s.user, p[0], p[1], p[2]);
        for (int v = 0; v < 3; ++v) {
            size_t k = 3 * static_cast<size_t>(t) + v;
            s.index[k] = static_cast<unsigned>(k);
            for (int a = 0; a < 3; ++a) {
                s.xyz[3 * k + a] = static_cast<float>(p[v][a]);
                s.lo[a] = std::min(s.lo[a], p[v][a]);
                s.hi[a] = std::max(s.hi[a], p[v][a]);
            }
        }
    }
    for (int a = 0; a < 3; ++a) s.size = std::max(s.size, s.hi[a] - s.lo[a]);
}

// The camera looks down at the scene's centre from the front and above.
void place_camera(Scene &s) {
    double centre[3];
    for (int a = 0; a < 3; ++a) centre[a] = (s.lo[a] + s.hi[a]) / 2;
    double eye[3] = {centre[0], centre[1] - 1.1 * s.size, centre[2] + 0.8 * s.size};
    double light[3] = {centre[0] - 0.3 * s.size, centre[1] - 0.2 * s.size,
                       centre[2] + 1.5 * s.size};
    for (int a = 0; a < 3; ++a) {
        s.eye[a] = eye[a];
        s.light[a] = light[a];
        s.forward[a] = centre[a] - eye[a];
    }
    normalise(s.forward);
    double *f = s.forward, *r = s.right, *u = s.up;
    r[0] = f[1], r[1] = -f[0], r[2] = 0;  // horizontal
    normalise(r);
    u[0] = r[1] * f[2] - r[2] * f[1], u[1] = r[2] * f[0] - r[0] * f[2],
    u[2] = r[0] * f[1] - r[1] * f[0];
}

// Unit direction through the centre of pixel (px, py).
void camera_direction(const Scene &s, int px, int py, double d[3]) {
    const double scale = std::tan(25.0 * M_PI / 180.0);
    double sx = ((px + 0.5) / kImageSide * 2 - 1) * scale,
           sy = ((py + 0.5) / kImageSide * 2 - 1) * scale;
    for (int a = 0; a < 3; ++a) d[a] = s.forward[a] + sx * s.right[a] + sy * s.up[a];
    normalise(d);
}

void make_random_rays(Scene &s) {
    s.random_rays.resize(6 * static_cast<size_t>(kRandomRays));
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> g;
    for (int i = 0; i < kRandomRays; ++i) {
        double *p = &s.random_rays[6 * static_cast<size_t>(i)];
        for (int a = 0; a < 3; ++a) p[a] = s.lo[a] + u(rng) * (s.hi[a] - s.lo[a]);
        for (int a = 0; a < 3; ++a) p[3 + a] = g(rng);
        normalise(p + 3);
    }
}

// Scenes are used one after the other in registration order; only the
// current one is kept, so the large ones do not pile up.
std::unique_ptr<Scene> current;

Scene &scene(const SceneSetup &setup) {
    if (current && current->setup.name() == setup.name()) return *current;
    current.reset();
    auto s = std::make_unique<Scene>();
    s->setup = setup;
    if (setup.kind == "Terrain") {
        s->terrain = std::make_unique<kelp_bench::TerrainScene>(setup.n);
        s->vertex = &kelp_bench::TerrainScene::vertex, s->user = s->terrain.get();
        s->count = s->terrain->surface_count();
    } else if (setup.kind == "Soup") {
        s->soup = std::make_unique<kelp_bench::SoupScene>(setup.n);
        s->vertex = &kelp_bench::SoupScene::vertex, s->user = s->soup.get();
        s->count = s->soup->surface_count();
    } else {
        s->mesh = std::make_unique<kelp_bench::MeshScene>();
        if (!s->mesh->load(setup.path)) {
            std::fprintf(stderr, "cannot read mesh %s\n", setup.path.c_str());
            std::exit(1);
        }
        s->vertex = &kelp_bench::MeshScene::vertex, s->user = s->mesh.get();
        s->count = s->mesh->surface_count();
    }
    materialise(*s);
    place_camera(*s);
    make_random_rays(*s);
    current = std::move(s);
    return *current;
}

KelpRun &kelp(Scene &s, int variant) {
    KelpRun &k = s.kelp[variant];
    if (k.octree) return k;
    KeLP_VERBOSE = nullptr;
    k.octree = KeLP_initialize_octree();
    if (variant == 1) KeLP_set_parameters(0, 0, k.octree);
    const char *packed = std::getenv("KELP_BENCH_PACKED");
    KeLP_set_packed_leaves(packed ? std::atoi(packed) : 1, k.octree);
    KeLPX_define_external_data(s.vertex, nullptr, s.user, s.count, k.octree);
    std::srand(1);
    auto start = std::chrono::steady_clock::now();
    KeLP_lock_octree(k.octree);
    k.lock_ms = ms_since(start);
    return k;
}

bool track_embree_memory(void *, ssize_t bytes, bool) {
    embree_bytes += bytes;
    return true;
}

RTCScene build_embree(const Scene &s) {
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, s.xyz.data(),
                               0, 3 * sizeof(float), 3 * static_cast<size_t>(s.count));
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, s.index.data(),
                               0, 3 * sizeof(unsigned), static_cast<size_t>(s.count));
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);  // geometry 0: primID is the surface number
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    return scene;
}

EmbreeRun &embree(Scene &s) {
    if (!s.embree.scene) {
        int64_t before = embree_bytes;
        s.embree.scene = build_embree(s);
        s.embree.bvh_bytes = static_cast<double>(embree_bytes - before);
    }
    return s.embree;
}

double embree_total_mb(const Scene &s) {
    return (s.embree.bvh_bytes + s.xyz.size() * sizeof(float) + s.index.size() * sizeof(unsigned)) *
           1e-6;
}

// ------------------------------------------------------------- the passes

void kelp_primary_pass(const Scene &s, KelpRun &k) {
    k.hits.clear();
    k.ids.resize(size_t(kImageSide) * kImageSide);
    Ray ray{}, hit{};
    for (int a = 0; a < 3; ++a) ray.origin[a] = s.eye[a];
    ray.octree = k.octree;
    ray.cell_state = -1;  // the eye stays put: its cell is cached after the first ray
    for (int y = 0; y < kImageSide; ++y)
        for (int x = 0; x < kImageSide; ++x) {
            double d[3];
            camera_direction(s, x, y, d);
            KeLP_set_ray_direction(&ray, d[0], d[1], d[2]);
            ray.max_distance = 1e20;
            ray.ignored_surface = -1;
            int id = -1;
            if (KeLP_ray_trace(&ray, &hit)) k.hits.push_back(hit), id = hit.hit_surface;
            k.ids[size_t(y) * kImageSide + x] = id;
        }
}

int64_t kelp_shadow_pass(const Scene &s, KelpRun &k) {
    int64_t blocked = 0;
    for (Ray &r : k.hits) {
        double d[3] = {s.light[0] - r.origin[0], s.light[1] - r.origin[1],
                       s.light[2] - r.origin[2]};
        double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        r.cell_state = -1;
        KeLP_set_ray_direction(&r, d[0], d[1], d[2]);
        blocked += KeLP_shadow_trace(&r, len);
    }
    return blocked;
}

void kelp_incoherent_pass(const Scene &s, KelpRun &k) {
    Ray ray{}, hit{};
    ray.octree = k.octree;
    for (int i = 0; i < kRandomRays; ++i) {
        const double *p = &s.random_rays[6 * static_cast<size_t>(i)];
        for (int a = 0; a < 3; ++a) ray.origin[a] = p[a];
        KeLP_set_ray_direction(&ray, p[3], p[4], p[5]);
        ray.max_distance = 1e20;
        ray.ignored_surface = -1;
        ray.cell_state = -1;
        benchmark::DoNotOptimize(KeLP_ray_trace(&ray, &hit));
    }
}

void set_ray(RTCRay &r, const double o[3], const double d[3], double tnear, double tfar) {
    r.org_x = static_cast<float>(o[0]), r.org_y = static_cast<float>(o[1]),
    r.org_z = static_cast<float>(o[2]);
    r.dir_x = static_cast<float>(d[0]), r.dir_y = static_cast<float>(d[1]),
    r.dir_z = static_cast<float>(d[2]);
    r.tnear = static_cast<float>(tnear);
    r.tfar = static_cast<float>(tfar);
    r.time = 0;
    r.mask = ~0u;
    r.id = 0;
    r.flags = 0;
}

void embree_intersect(RTCScene scene, RTCIntersectContext &context, RTCRayHit &rh,
                      const double o[3], const double d[3]) {
    set_ray(rh.ray, o, d, 0, INFINITY);
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &rh);
}

void embree_primary_pass(const Scene &s, EmbreeRun &e) {
    e.hits.clear();
    e.ids.resize(size_t(kImageSide) * kImageSide);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    for (int y = 0; y < kImageSide; ++y)
        for (int x = 0; x < kImageSide; ++x) {
            double d[3];
            camera_direction(s, x, y, d);
            embree_intersect(e.scene, context, rh, s.eye, d);
            int id = -1;
            if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) {
                id = static_cast<int>(rh.hit.primID);
                double t = rh.ray.tfar;
                e.hits.push_back({s.eye[0] + t * d[0], s.eye[1] + t * d[1], s.eye[2] + t * d[2]});
            }
            e.ids[size_t(y) * kImageSide + x] = id;
        }
}

int64_t embree_shadow_pass(const Scene &s, const EmbreeRun &e) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay ray;
    int64_t blocked = 0;
    for (const auto &p : e.hits) {
        double d[3] = {s.light[0] - p[0], s.light[1] - p[1], s.light[2] - p[2]};
        double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (double &c : d) c /= len;
        set_ray(ray, p.data(), d, kShadowBias * s.size, len);
        rtcOccluded1(e.scene, &context, &ray);
        blocked += ray.tfar == -INFINITY;
    }
    return blocked;
}

void embree_incoherent_pass(const Scene &s, const EmbreeRun &e) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    for (int i = 0; i < kRandomRays; ++i) {
        const double *p = &s.random_rays[6 * static_cast<size_t>(i)];
        embree_intersect(e.scene, context, rh, p, p + 3);
        benchmark::DoNotOptimize(rh.hit.geomID);
    }
}

// ------------------------------------------------------------ the benchmarks

void rate(benchmark::State &state, int64_t rays) {
    state.counters["rays/s"] =
        benchmark::Counter(static_cast<double>(rays), benchmark::Counter::kIsRate);
}

double hit_fraction(size_t hits) {
    return static_cast<double>(hits) / (double(kImageSide) * kImageSide);
}

void check_agreement(benchmark::State &state, const SceneSetup &setup, const char *variant,
                     Scene &s, const KelpRun &k) {
    EmbreeRun &e = embree(s);
    if (e.ids.empty()) embree_primary_pass(s, e);
    size_t same = 0;
    for (size_t p = 0; p < k.ids.size(); ++p) same += k.ids[p] == e.ids[p];
    double agreement = static_cast<double>(same) / k.ids.size();
    state.counters["agreement"] = agreement;
    if (agreement < kAgreementFloor) {
        oracle_failed = true;
        std::fprintf(stderr,
                     "%s %s: only %.4f%% of primary rays hit the same surface as in Embree\n",
                     setup.name().c_str(), variant, 100 * agreement);
    }
}

void kelp_primary(benchmark::State &state, const SceneSetup &setup, int variant, bool cold) {
    Scene &s = scene(setup);
    KelpRun &k = kelp(s, variant);
    for (auto _ : state) kelp_primary_pass(s, k);
    rate(state, state.iterations() * int64_t(kImageSide) * kImageSide);
    state.counters["hit_fraction"] = hit_fraction(k.hits.size());
    state.counters["total_MB"] = KeLP_print_size(nullptr, k.octree) * 1e-6;
    if (cold) state.counters["lock_ms"] = k.lock_ms;
    check_agreement(state, setup, kKelpNames[variant], s, k);
}

void kelp_shadow(benchmark::State &state, const SceneSetup &setup, int variant) {
    Scene &s = scene(setup);
    KelpRun &k = kelp(s, variant);
    if (k.ids.empty()) kelp_primary_pass(s, k);  // needs the hits first
    int64_t blocked = 0;
    for (auto _ : state) blocked += kelp_shadow_pass(s, k);
    int64_t rays = state.iterations() * static_cast<int64_t>(k.hits.size());
    rate(state, rays);
    state.counters["blocked_fraction"] = rays ? static_cast<double>(blocked) / rays : 0;
    state.counters["total_MB"] = KeLP_print_size(nullptr, k.octree) * 1e-6;
}

void kelp_incoherent(benchmark::State &state, const SceneSetup &setup, int variant) {
    Scene &s = scene(setup);
    KelpRun &k = kelp(s, variant);
    for (auto _ : state) kelp_incoherent_pass(s, k);
    rate(state, state.iterations() * int64_t(kRandomRays));
    state.counters["total_MB"] = KeLP_print_size(nullptr, k.octree) * 1e-6;
}

// A fresh scene per iteration from the same buffers; the one kept for the
// traces is built apart from this row.
void embree_build(benchmark::State &state, const SceneSetup &setup) {
    Scene &s = scene(setup);
    double bytes = 0;
    for (auto _ : state) {
        int64_t before = embree_bytes;
        RTCScene built = build_embree(s);
        bytes = static_cast<double>(embree_bytes - before);
        state.PauseTiming();
        rtcReleaseScene(built);
        state.ResumeTiming();
    }
    state.counters["triangles/s"] = benchmark::Counter(
        static_cast<double>(s.count) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bvh_MB"] = bytes * 1e-6;
}

void embree_primary(benchmark::State &state, const SceneSetup &setup) {
    Scene &s = scene(setup);
    EmbreeRun &e = embree(s);
    for (auto _ : state) embree_primary_pass(s, e);
    rate(state, state.iterations() * int64_t(kImageSide) * kImageSide);
    state.counters["hit_fraction"] = hit_fraction(e.hits.size());
    state.counters["total_MB"] = embree_total_mb(s);
}

void embree_shadow(benchmark::State &state, const SceneSetup &setup) {
    Scene &s = scene(setup);
    EmbreeRun &e = embree(s);
    if (e.ids.empty()) embree_primary_pass(s, e);
    int64_t blocked = 0;
    for (auto _ : state) blocked += embree_shadow_pass(s, e);
    int64_t rays = state.iterations() * static_cast<int64_t>(e.hits.size());
    rate(state, rays);
    state.counters["blocked_fraction"] = rays ? static_cast<double>(blocked) / rays : 0;
    state.counters["total_MB"] = embree_total_mb(s);
}

void embree_incoherent(benchmark::State &state, const SceneSetup &setup) {
    Scene &s = scene(setup);
    EmbreeRun &e = embree(s);
    for (auto _ : state) embree_incoherent_pass(s, e);
    rate(state, state.iterations() * int64_t(kRandomRays));
    state.counters["total_MB"] = embree_total_mb(s);
}

// KeLP's first pass of each query runs on cells not built yet ("cold");
// Embree's tree is complete before its first ray, so it has one row per
// query, to be read against KeLP's warm rows.
void register_scene(const SceneSetup &setup) {
    std::string name = setup.name() + "/";
    auto add = [&](const std::string &row, auto fn, int iterations) {
        benchmark::RegisterBenchmark((name + row).c_str(),
                                     [=](benchmark::State &state) { fn(state); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations);
    };
    int repeat = setup.n >= 10000000 ? 1 : 2;
    benchmark::RegisterBenchmark((name + "build/Embree").c_str(),
                                 [=](benchmark::State &state) { embree_build(state, setup); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(repeat)
        ->UseRealTime();  // the build may run on Embree's worker threads
    for (int v = 0; v < 2; ++v) {
        std::string lib = kKelpNames[v];
        add(
            "primary_cold/" + lib, [=](benchmark::State &st) { kelp_primary(st, setup, v, true); },
            1);
        add(
            "primary_warm/" + lib, [=](benchmark::State &st) { kelp_primary(st, setup, v, false); },
            repeat);
    }
    add(
        "primary/Embree", [=](benchmark::State &st) { embree_primary(st, setup); }, repeat);
    for (int v = 0; v < 2; ++v)
        add(
            std::string("shadow/") + kKelpNames[v],
            [=](benchmark::State &st) { kelp_shadow(st, setup, v); }, repeat);
    add(
        "shadow/Embree", [=](benchmark::State &st) { embree_shadow(st, setup); }, repeat);
    for (int v = 0; v < 2; ++v) {
        std::string lib = kKelpNames[v];
        add(
            "incoherent_cold/" + lib, [=](benchmark::State &st) { kelp_incoherent(st, setup, v); },
            1);
        add(
            "incoherent_warm/" + lib, [=](benchmark::State &st) { kelp_incoherent(st, setup, v); },
            repeat);
    }
    add(
        "incoherent/Embree", [=](benchmark::State &st) { embree_incoherent(st, setup); }, repeat);
}

void report_embree_error(void *, RTCError code, const char *message) {
    std::fprintf(stderr, "Embree error %d: %s\n", static_cast<int>(code), message ? message : "");
    std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
    // One build thread by default, like the library's lock and lazy build.
    const char *config = std::getenv("KELP_BENCH_EMBREE_CONFIG");
    device = rtcNewDevice(config ? config : "threads=1");
    if (!device) {
        std::fprintf(stderr, "Embree error %d: no device\n",
                     static_cast<int>(rtcGetDeviceError(nullptr)));
        return 1;
    }
    rtcSetDeviceErrorFunction(device, report_embree_error, nullptr);
    rtcSetDeviceMemoryMonitorFunction(device, track_embree_memory, nullptr);
    benchmark::AddCustomContext(
        "embree", std::to_string(rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_VERSION)));
    benchmark::AddCustomContext("embree_config", config ? config : "threads=1");

    std::vector<int> sizes = {100000, 1000000};
    if (const char *large = std::getenv("KELP_BENCH_LARGE"); large && std::atoi(large))
        sizes.push_back(10000000);
    for (const char *kind : {"Terrain", "Soup"})
        for (int n : sizes) register_scene({kind, n, ""});
    std::vector<std::string> meshes;
    if (const char *env = std::getenv("KELP_BENCH_MESH")) meshes.push_back(env);
    for (const char *file :
         {"build/bench-data/armadillo.off", "build/bench-data/ChineseDragon-10kv.off"})
        if (FILE *f = std::fopen(file, "r")) std::fclose(f), meshes.push_back(file);
    for (const std::string &m : meshes) register_scene({"Mesh", 0, m});

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    current.reset();
    rtcReleaseDevice(device);
    return oracle_failed ? 1 : 0;
}
