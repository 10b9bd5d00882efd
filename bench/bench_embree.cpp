// libKeLP next to Embree 3 on the same rays and the same triangles: primary
// rays from a pinhole camera (1024 x 1024), shadow rays from their hits to a
// point light, and incoherent random rays, one ray per call
// (KeLP_ray_trace and KeLP_shadow_trace against rtcIntersect1 and
// rtcOccluded1), on the scanned meshes of bench/fetch_meshes.sh and on
// procedural terrain and soup of 100,000, 1,000,000 and 10,000,000
// triangles. bench/performance.sh runs it all and makes the tables and plots
// of docs/performance.md from its CSV.
//
// Four libraries per scene:
//   Embree_LOW, Embree_MEDIUM  Embree's two build qualities, one build thread
//   KeLP_default               the library's defaults: the default layout,
//                              the 30 MB size limit
//   KeLP_packed                the packed layout (KeLP_set_packed_leaves),
//                              under a limit of the larger of 30 MB and
//                              Embree MEDIUM's structure memory on the scene
//
// Rows, named <scene>/<row>/<library>:
//   first       time to the first 10,000 primary rays (100 x 100 pixels of
//               the same camera) on a fresh structure, lock (KeLP) or build
//               (Embree) included; best of 3 (1 at 10M triangles)
//   primary, shadow, incoherent
//               one thread; a first pass ("cold": KeLP builds its cells on
//               the way) and then the best of 2 passes (1 at 10M triangles)
//   allcores    one thread per core of KELP_BENCH_CORES, each tracing every
//               ray of the three queries: KeLP with an octree per thread,
//               Embree sharing one scene; below 10M triangles only
//
//   KELP_BENCH_CSV=figures.csv    every figure as CSV (see bench_csv.h):
//       first_ms, build_ms (Embree), lock_ms (KeLP), memory_MB,
//       size_limit_MB (KeLP), <query>_rays_per_s, <query>_cold_rays_per_s
//       (the first pass), agreement and hit_fraction (primary),
//       blocked_fraction (shadow); the threads column says 1 or the
//       all-cores count
//   KELP_BENCH_CORE=10            the core of the one-thread rows
//   KELP_BENCH_CORES=0-7          the cores of the all-cores rows
//   KELP_BENCH_LARGE=0            leaves out the scenes of 10M triangles
//   KELP_BENCH_REPEATS=8          warm passes of the one-thread rows (best
//                                 counts; default 2, 1 at 10M triangles)
//   KELP_BENCH_MESH=path/to/mesh.off   another mesh
//   KELP_BENCH_PROCEDURAL=1       terrain and soup through their procedural
//                                 callbacks, each vertex computed anew at
//                                 every call, instead of stored triangles
//   KELP_BENCH_EMBREE_CONFIG=threads=0 Embree's device (parallel build)
//   build/bench/bench_embree --benchmark_filter='Terrain_1M/'
//
// As a sanity check, every primary row compares the surface hit at each
// pixel with Embree MEDIUM's; below 99.9% it says so on stderr and the
// program exits with 1.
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
#include "bench_csv.h"
#include "mesh_scene.h"
#include "pinned_threads.h"
#include "scenes.h"

namespace {

constexpr int kImageSide = 1024;
constexpr int kFirstSide = 100;  // 10,000 first rays
constexpr int kRandomRays = 1 << 19;
constexpr int kLargeScene = 10000000;
constexpr double kAgreementFloor = 0.999;
constexpr double kLibraryDefaultLimit = 30e6;
// Embree has no "ignore the surface I start on": shadow rays start this
// far along (times the scene size) instead, well above float rounding.
constexpr double kShadowBias = 1e-5;

enum Library { kEmbreeLow, kEmbreeMedium, kKelpDefault, kKelpPacked, kLibraries };
const char *const kLibraryNames[kLibraries] = {"Embree_LOW", "Embree_MEDIUM", "KeLP_default",
                                               "KeLP_packed"};
bool is_embree(int library) { return library == kEmbreeLow || library == kEmbreeMedium; }

enum Query { kPrimary, kShadow, kIncoherent, kQueries };
const char *const kQueryNames[kQueries] = {"primary", "shadow", "incoherent"};

RTCDevice device = nullptr;
std::atomic<int64_t> embree_bytes{0};
bool oracle_failed = false;
std::unique_ptr<kelp_bench::CsvLog> csv;
std::vector<int> team_cores;

struct SceneSetup {
    std::string kind;   // Terrain, Soup or Mesh
    int n = 0;          // triangles of a procedural scene
    std::string path;   // file of a mesh
    std::string label;  // the scene's name in rows and figures
};

std::string size_label(int n) {
    if (n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
    if (n % 1000 == 0) return std::to_string(n / 1000) + "K";
    return std::to_string(n);
}

struct Scene;

// One library's structure over a scene, traced on one thread, with the
// primary hits its shadow rays start from.
struct Tracer {
    virtual ~Tracer() = default;
    // Rays through the centres of side x side pixels; `ids` (if given) gets
    // the surface seen at each pixel, -1 for none.
    virtual void primary(const Scene &s, int side, std::vector<int> *ids) = 0;
    virtual int64_t shadow(const Scene &s) = 0;  // the rays blocked
    virtual void incoherent(const Scene &s) = 0;
    virtual int64_t hit_count() const = 0;
};

struct EmbreeScene {
    RTCScene scene = nullptr;
    double bvh_bytes = 0;
    void release() {
        if (scene) rtcReleaseScene(scene);
        scene = nullptr;
    }
};

struct KelpOctree {
    Octree *octree = nullptr;
    void release() {
        if (octree) KeLP_free(octree);
        octree = nullptr;
    }
};

// The host's triangles, the rays every library sees and each library's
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

    EmbreeScene embree[2];  // LOW, MEDIUM
    KelpOctree kelp[2];     // default, packed
    std::unique_ptr<Tracer> tracer[kLibraries];
    bool primary_done[kLibraries] = {};
    std::vector<int> oracle_ids;  // Embree MEDIUM's surface at each pixel

    ~Scene() {
        for (auto &t : tracer) t.reset();
        for (EmbreeScene &e : embree) e.release();
        for (KelpOctree &k : kelp) k.release();
    }
};

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void record(const Scene &s, int library, int threads, const std::string &measure, double value) {
    if (csv) csv->add(s.setup.label, s.count, kLibraryNames[library], threads, measure, value);
}

// ------------------------------------------------------------- the scenes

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

// A procedural scene's triangles made once and stored as a mesh host holds
// them, an index array and a vertex array (three vertices per triangle, as
// Embree's buffers hold them): its callback then reads what Embree reads,
// instead of computing every vertex again at every call.
void store_triangles(Scene &s) {
    auto mesh = std::make_unique<kelp_bench::MeshScene>();
    mesh->xyz.resize(9 * static_cast<size_t>(s.count));
    mesh->index.resize(3 * static_cast<size_t>(s.count));
    for (int t = 0; t < s.count; ++t) {
        double *p = &mesh->xyz[9 * static_cast<size_t>(t)];
        s.vertex(t, s.user, p, p + 3, p + 6);
        for (int v = 0; v < 3; ++v)
            mesh->index[3 * static_cast<size_t>(t) + v] = static_cast<unsigned>(3 * t + v);
    }
    s.terrain.reset();
    s.soup.reset();
    s.mesh = std::move(mesh);
    s.vertex = &kelp_bench::MeshScene::vertex, s.user = s.mesh.get();
}

bool procedural_host() {
    const char *v = std::getenv("KELP_BENCH_PROCEDURAL");
    return v && std::atoi(v) != 0;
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

// Unit direction through the centre of pixel (px, py) of side x side.
void camera_direction(const Scene &s, int side, int px, int py, double d[3]) {
    const double scale = std::tan(25.0 * M_PI / 180.0);
    double sx = ((px + 0.5) / side * 2 - 1) * scale, sy = ((py + 0.5) / side * 2 - 1) * scale;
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
    if (current && current->setup.label == setup.label) return *current;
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
    if (!s->mesh && !procedural_host()) store_triangles(*s);
    materialise(*s);
    place_camera(*s);
    make_random_rays(*s);
    current = std::move(s);
    return *current;
}

// ----------------------------------------------------------------- Embree

bool track_embree_memory(void *, ssize_t bytes, bool) {
    embree_bytes += bytes;
    return true;
}

// A committed scene of the triangles at the given build quality, and the
// bytes it holds beyond the host's buffers.
RTCScene build_embree(const Scene &s, int library, double *bvh_bytes) {
    int64_t before = embree_bytes;
    // LOW on the scene alone builds a two-level tree over the geometry's
    // own MEDIUM tree: both are set.
    const RTCBuildQuality quality =
        library == kEmbreeLow ? RTC_BUILD_QUALITY_LOW : RTC_BUILD_QUALITY_MEDIUM;
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, quality);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(geometry, quality);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, s.xyz.data(),
                               0, 3 * sizeof(float), 3 * static_cast<size_t>(s.count));
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, s.index.data(),
                               0, 3 * sizeof(unsigned), static_cast<size_t>(s.count));
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);  // geometry 0: primID is the surface number
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    *bvh_bytes = static_cast<double>(embree_bytes - before);
    return scene;
}

EmbreeScene &embree_scene(Scene &s, int library) {
    EmbreeScene &e = s.embree[library];
    if (!e.scene) e.scene = build_embree(s, library, &e.bvh_bytes);
    return e;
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

struct EmbreeTracer : Tracer {
    RTCScene scene;  // not owned: threads may share it
    std::vector<std::array<double, 3>> hits;
    explicit EmbreeTracer(RTCScene scene_) : scene(scene_) {}

    void intersect(RTCIntersectContext &context, RTCRayHit &rh, const double o[3],
                   const double d[3]) const {
        set_ray(rh.ray, o, d, 0, INFINITY);
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &rh);
    }
    void primary(const Scene &s, int side, std::vector<int> *ids) override {
        hits.clear();
        if (ids) ids->assign(size_t(side) * side, -1);
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                double d[3];
                camera_direction(s, side, x, y, d);
                intersect(context, rh, s.eye, d);
                if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) continue;
                double t = rh.ray.tfar;
                hits.push_back({s.eye[0] + t * d[0], s.eye[1] + t * d[1], s.eye[2] + t * d[2]});
                if (ids) (*ids)[size_t(y) * side + x] = static_cast<int>(rh.hit.primID);
            }
    }
    int64_t shadow(const Scene &s) override {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRay ray;
        int64_t blocked = 0;
        for (const auto &p : hits) {
            double d[3] = {s.light[0] - p[0], s.light[1] - p[1], s.light[2] - p[2]};
            double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (double &c : d) c /= len;
            set_ray(ray, p.data(), d, kShadowBias * s.size, len);
            rtcOccluded1(scene, &context, &ray);
            blocked += ray.tfar == -INFINITY;
        }
        return blocked;
    }
    void incoherent(const Scene &s) override {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh;
        for (int i = 0; i < kRandomRays; ++i) {
            const double *p = &s.random_rays[6 * static_cast<size_t>(i)];
            intersect(context, rh, p, p + 3);
            benchmark::DoNotOptimize(rh.hit.geomID);
        }
    }
    int64_t hit_count() const override { return static_cast<int64_t>(hits.size()); }
};

// ------------------------------------------------------------------- KeLP

// The packed layout runs under the larger of the library's default limit
// and the memory Embree MEDIUM's structure takes on the same scene.
double packed_limit(Scene &s) {
    return std::max(kLibraryDefaultLimit, embree_scene(s, kEmbreeMedium).bvh_bytes);
}

// An octree of the scene, not locked yet.
Octree *new_octree(Scene &s, int library) {
    KeLP_VERBOSE = nullptr;
    Octree *octree = KeLP_initialize_octree();
    if (library == kKelpPacked) {
        KeLP_set_packed_leaves(1, octree);
        KeLP_set_parameters(static_cast<int>(std::min(packed_limit(s), 2147483647.0)), 0, octree);
    }
    KeLPX_define_external_data(s.vertex, nullptr, s.user, s.count, octree);
    return octree;
}

void lock(Octree *octree) {
    std::srand(1);  // the same grid for every octree of the scene
    KeLP_lock_octree(octree);
}

struct KelpTracer : Tracer {
    Octree *octree;  // not owned
    std::vector<Ray> hits;
    explicit KelpTracer(Octree *octree_) : octree(octree_) {}

    void primary(const Scene &s, int side, std::vector<int> *ids) override {
        hits.clear();
        if (ids) ids->assign(size_t(side) * side, -1);
        Ray ray{}, hit{};
        for (int a = 0; a < 3; ++a) ray.origin[a] = s.eye[a];
        ray.octree = octree;
        ray.cell_state = -1;  // the eye stays put: its cell is cached after the first ray
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                double d[3];
                camera_direction(s, side, x, y, d);
                KeLP_set_ray_direction(&ray, d[0], d[1], d[2]);
                ray.max_distance = 1e20;
                ray.ignored_surface = -1;
                if (!KeLP_ray_trace(&ray, &hit)) continue;
                hits.push_back(hit);
                if (ids) (*ids)[size_t(y) * side + x] = hit.hit_surface;
            }
    }
    int64_t shadow(const Scene &s) override {
        int64_t blocked = 0;
        for (Ray &r : hits) {
            double d[3] = {s.light[0] - r.origin[0], s.light[1] - r.origin[1],
                           s.light[2] - r.origin[2]};
            double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            r.cell_state = -1;
            KeLP_set_ray_direction(&r, d[0], d[1], d[2]);
            blocked += KeLP_shadow_trace(&r, len);
        }
        return blocked;
    }
    void incoherent(const Scene &s) override {
        Ray ray{}, hit{};
        ray.octree = octree;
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
    int64_t hit_count() const override { return static_cast<int64_t>(hits.size()); }
};

// ------------------------------------------------------- one-thread rows

Tracer &tracer(Scene &s, int library) {
    std::unique_ptr<Tracer> &t = s.tracer[library];
    if (t) return *t;
    if (is_embree(library)) {
        t = std::make_unique<EmbreeTracer>(embree_scene(s, library).scene);
    } else {
        KelpOctree &k = s.kelp[library - kKelpDefault];
        k.octree = new_octree(s, library);
        lock(k.octree);
        t = std::make_unique<KelpTracer>(k.octree);
    }
    s.primary_done[library] = false;
    return *t;
}

// What the library holds for the scene: the octree's size, or the memory
// of Embree's structure (without the host's vertex and index buffers).
double memory_bytes(Scene &s, int library) {
    if (is_embree(library)) return s.embree[library].bvh_bytes;
    return KeLP_print_size(nullptr, s.kelp[library - kKelpDefault].octree);
}

void release(Scene &s, int library) {
    s.tracer[library].reset();
    if (library == kEmbreeLow) s.embree[kEmbreeLow].release();
    if (!is_embree(library)) s.kelp[library - kKelpDefault].release();
}

// The warm passes of a one-thread row: KELP_BENCH_REPEATS, else 2 (1 at
// 10M triangles). More passes make the best one steadier on a busy machine.
int repeats(const Scene &s) {
    static const int asked = [] {
        const char *v = std::getenv("KELP_BENCH_REPEATS");
        return v ? std::atoi(v) : 0;
    }();
    if (asked > 0) return asked;
    return s.count >= kLargeScene ? 1 : 2;
}

// One pass of a query; the rays it traced.
int64_t pass(Tracer &t, const Scene &s, int query, int64_t *blocked) {
    switch (query) {
    case kPrimary:
        t.primary(s, kImageSide, nullptr);
        return int64_t(kImageSide) * kImageSide;
    case kShadow:
        *blocked += t.shadow(s);
        return t.hit_count();
    default:
        t.incoherent(s);
        return kRandomRays;
    }
}

double agreement(const std::vector<int> &ids, const std::vector<int> &oracle) {
    size_t same = 0;
    for (size_t p = 0; p < ids.size(); ++p) same += ids[p] == oracle[p];
    return static_cast<double>(same) / static_cast<double>(ids.size());
}

// The time of a structure's first 10,000 primary rays, from a fresh start.
void first_rays(benchmark::State &state, const SceneSetup &setup, int library) {
    Scene &s = scene(setup);
    double best_first = HUGE_VAL, best_setup = HUGE_VAL;
    for (auto _ : state) {
        for (int r = 0; r < (s.count >= kLargeScene ? 1 : 3); ++r) {
            Octree *octree = is_embree(library) ? nullptr : new_octree(s, library);
            double bvh_bytes = 0;
            RTCScene built = nullptr;
            auto start = std::chrono::steady_clock::now();
            if (octree)
                lock(octree);
            else
                built = build_embree(s, library, &bvh_bytes);
            double setup_ms = ms_since(start);
            std::unique_ptr<Tracer> t;
            if (octree)
                t = std::make_unique<KelpTracer>(octree);
            else
                t = std::make_unique<EmbreeTracer>(built);
            t->primary(s, kFirstSide, nullptr);
            double first_ms = ms_since(start);
            best_first = std::min(best_first, first_ms);
            best_setup = std::min(best_setup, setup_ms);
            t.reset();
            if (octree) KeLP_free(octree);
            // The scene kept for the traces is the first one built.
            EmbreeScene &kept = s.embree[is_embree(library) ? library : kEmbreeMedium];
            if (built && !kept.scene)
                kept.scene = built, kept.bvh_bytes = bvh_bytes;
            else if (built)
                rtcReleaseScene(built);
        }
    }
    const char *setup_name = is_embree(library) ? "build_ms" : "lock_ms";
    state.counters["first_ms"] = best_first;
    state.counters[setup_name] = best_setup;
    record(s, library, 1, "first_ms", best_first);
    record(s, library, 1, setup_name, best_setup);
    if (is_embree(library)) {
        double mb = s.embree[library].bvh_bytes * 1e-6;
        state.counters["memory_MB"] = mb;
        record(s, library, 1, "memory_MB", mb);
    } else if (library == kKelpPacked) {
        record(s, library, 1, "size_limit_MB", packed_limit(s) * 1e-6);
    } else {
        record(s, library, 1, "size_limit_MB", kLibraryDefaultLimit * 1e-6);
    }
}

// A query on one thread: a first pass, then the best of the repeats.
void one_thread(benchmark::State &state, const SceneSetup &setup, int library, int query) {
    Scene &s = scene(setup);
    Tracer &t = tracer(s, library);
    if (query == kShadow && !s.primary_done[library]) t.primary(s, kImageSide, nullptr);
    double cold = 0, best = 0;
    int64_t blocked = 0, rays = 0;
    for (auto _ : state) {
        for (int r = 0; r <= repeats(s); ++r) {
            auto start = std::chrono::steady_clock::now();
            rays = pass(t, s, query, &blocked);
            double rate = rays / (ms_since(start) * 1e-3);
            if (r == 0)
                cold = rate;
            else
                best = std::max(best, rate);
        }
    }
    const std::string q = kQueryNames[query];
    state.counters["rays/s"] = best;
    state.counters["cold_rays/s"] = cold;
    record(s, library, 1, q + "_rays_per_s", best);
    record(s, library, 1, q + "_cold_rays_per_s", cold);
    double mb = memory_bytes(s, library) * 1e-6;
    state.counters["memory_MB"] = mb;
    record(s, library, 1, "memory_MB", mb);
    if (query == kPrimary) {
        s.primary_done[library] = true;
        std::vector<int> ids;
        t.primary(s, kImageSide, &ids);  // the surface at each pixel, outside the timing
        if (library == kEmbreeMedium) s.oracle_ids = ids;
        if (s.oracle_ids.empty()) {
            EmbreeTracer oracle(embree_scene(s, kEmbreeMedium).scene);
            oracle.primary(s, kImageSide, &s.oracle_ids);
        }
        double agree = agreement(ids, s.oracle_ids);
        double hit_fraction = static_cast<double>(t.hit_count()) / ids.size();
        state.counters["agreement"] = agree;
        state.counters["hit_fraction"] = hit_fraction;
        record(s, library, 1, "agreement", agree);
        record(s, library, 1, "hit_fraction", hit_fraction);
        if (agree < kAgreementFloor) {
            oracle_failed = true;
            std::fprintf(stderr,
                         "%s %s: only %.4f%% of primary rays hit the same surface as in Embree "
                         "MEDIUM\n",
                         setup.label.c_str(), kLibraryNames[library], 100 * agree);
        }
    }
    if (query == kShadow) {
        double fraction = rays ? static_cast<double>(blocked) / (rays * (repeats(s) + 1)) : 0;
        state.counters["blocked_fraction"] = fraction;
        record(s, library, 1, "blocked_fraction", fraction);
    }
    if (query == kIncoherent) release(s, library);  // the last query of the library
}

// ------------------------------------------------------- all-cores rows

// Every thread traces every ray of each query: KeLP on an octree of its own
// (locked one after another on this thread), Embree on the one scene.
void all_cores(benchmark::State &state, const SceneSetup &setup, int library) {
    Scene &s = scene(setup);
    const int n = static_cast<int>(team_cores.size());
    std::vector<Octree *> octrees;
    std::vector<std::unique_ptr<Tracer>> tracers;
    for (int i = 0; i < n; ++i) {
        if (is_embree(library)) {
            tracers.push_back(std::make_unique<EmbreeTracer>(embree_scene(s, kEmbreeMedium).scene));
        } else {
            octrees.push_back(new_octree(s, library));
            lock(octrees.back());
            tracers.push_back(std::make_unique<KelpTracer>(octrees.back()));
        }
    }
    double best[kQueries] = {};
    for (auto _ : state) {
        // A first pass of each query, so that the timed ones run warm.
        kelp_bench::run_on_cores(team_cores, [&](int i) {
            int64_t blocked = 0;
            for (int q = 0; q < kQueries; ++q) pass(*tracers[i], s, q, &blocked);
        });
        for (int q = 0; q < kQueries; ++q)
            for (int r = 0; r < repeats(s); ++r) {
                std::vector<int64_t> rays(n);
                auto start = std::chrono::steady_clock::now();
                kelp_bench::run_on_cores(team_cores, [&](int i) {
                    int64_t blocked = 0;
                    rays[i] = pass(*tracers[i], s, q, &blocked);
                });
                double seconds = ms_since(start) * 1e-3;
                int64_t total = 0;
                for (int64_t k : rays) total += k;
                best[q] = std::max(best[q], total / seconds);
            }
    }
    for (int q = 0; q < kQueries; ++q) {
        state.counters[std::string(kQueryNames[q]) + "_rays/s"] = best[q];
        record(s, library, n, std::string(kQueryNames[q]) + "_rays_per_s", best[q]);
    }
    double mb = 0;
    for (Octree *o : octrees) mb += KeLP_print_size(nullptr, o) * 1e-6;
    if (is_embree(library)) mb = s.embree[kEmbreeMedium].bvh_bytes * 1e-6;
    state.counters["memory_MB"] = mb;
    state.counters["threads"] = n;
    record(s, library, n, "memory_MB", mb);
    tracers.clear();
    for (Octree *o : octrees) KeLP_free(o);
}

// ----------------------------------------------------------- registration

void register_scene(const SceneSetup &setup) {
    auto add = [&](const std::string &row, int library, auto fn) {
        benchmark::RegisterBenchmark(
            (setup.label + "/" + row + "/" + kLibraryNames[library]).c_str(),
            [=](benchmark::State &state) { fn(state, library); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
    };
    // MEDIUM first: its memory sets the packed layout's limit.
    for (int library : {kEmbreeMedium, kEmbreeLow, kKelpDefault, kKelpPacked})
        add("first", library, [=](benchmark::State &st, int lib) { first_rays(st, setup, lib); });
    for (int library : {kEmbreeLow, kEmbreeMedium, kKelpDefault, kKelpPacked})
        for (int query = 0; query < kQueries; ++query)
            add(kQueryNames[query], library,
                [=](benchmark::State &st, int lib) { one_thread(st, setup, lib, query); });
    if (setup.n < kLargeScene)
        for (int library : {kEmbreeMedium, kKelpPacked})
            add("allcores", library,
                [=](benchmark::State &st, int lib) { all_cores(st, setup, lib); });
}

void report_embree_error(void *, RTCError code, const char *message) {
    std::fprintf(stderr, "Embree error %d: %s\n", static_cast<int>(code), message ? message : "");
    std::exit(1);
}

bool env_flag(const char *name, bool fallback) {
    const char *v = std::getenv(name);
    return v ? std::atoi(v) != 0 : fallback;
}

}  // namespace

int main(int argc, char **argv) {
    if (const char *core = std::getenv("KELP_BENCH_CORE")) {
        if (!kelp_bench::pin_to_core(std::atoi(core))) {
            std::fprintf(stderr, "KELP_BENCH_CORE: cannot run on core %s\n", core);
            return 2;
        }
    }
    team_cores = kelp_bench::all_cores();
    csv = std::make_unique<kelp_bench::CsvLog>(std::getenv("KELP_BENCH_CSV"));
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
    benchmark::AddCustomContext("all_cores_threads", std::to_string(team_cores.size()));

    // Smallest first: the scanned meshes, then the procedural scenes.
    struct MeshFile {
        const char *path, *label;
    };
    std::vector<SceneSetup> setups;
    if (const char *env = std::getenv("KELP_BENCH_MESH")) {
        std::string path = env, file = path.substr(path.find_last_of('/') + 1);
        setups.push_back({"Mesh", 0, path, file.substr(0, file.find('.'))});
    }
    for (MeshFile m : {MeshFile{"build/bench-data/ChineseDragon-10kv.off", "dragon"},
                       MeshFile{"build/bench-data/armadillo.off", "armadillo"},
                       MeshFile{"build/bench-data/bunny00.off", "bunny"}})
        if (FILE *f = std::fopen(m.path, "r"))
            std::fclose(f), setups.push_back({"Mesh", 0, m.path, m.label});
    std::vector<int> sizes = {100000, 1000000};
    if (env_flag("KELP_BENCH_LARGE", true)) sizes.push_back(kLargeScene);
    for (int n : sizes)
        for (const char *kind : {"Terrain", "Soup"})
            setups.push_back({kind, n, "", std::string(kind) + "_" + size_label(n)});
    for (const SceneSetup &setup : setups) register_scene(setup);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    current.reset();
    rtcReleaseDevice(device);
    return oracle_failed ? 1 : 0;
}
