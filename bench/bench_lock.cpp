// Locking procedural scenes of 100k, 1M and 10M triangles, and building
// every top-level cell afterwards. Counters: the octree's bytes after lock
// (total_size) and after the fetch, the top-level cells and the threshold.
#include <benchmark/benchmark.h>

#include "frame/octree.h"
#include "octree/node.h"
#include "scenes.h"

namespace {

using kelp_bench::FloorScene;
using kelp_bench::SoupScene;
using kelp_bench::TerrainScene;

// An octree with the scene declared and the reports silenced.
template <class Scene>
struct Locked {
    // The octree's vertex callback gets the address of this member as its user data, so a Locked
    // must stay where it was built. The destructor frees the octree before the scene goes away.
    Scene scene;
    Octree *octree;
    explicit Locked(int n) : scene(n), octree(nullptr) {
        KeLP_VERBOSE = nullptr;
        octree = KeLP_initialize_octree();
        scene.declare(octree);
    }
    ~Locked() { KeLP_free(octree); }
};

// An `after_fetch` of 0 means no fetch was measured and leaves that counter out. Each call
// overwrites the counters, so the last iteration's values are the ones shown.
void report(benchmark::State &state, const Octree *o, int64_t after_fetch) {
    state.counters["total_size_MB"] = static_cast<double>(o->memory.total_size) * 1e-6;
    if (after_fetch) state.counters["after_fetch_MB"] = static_cast<double>(after_fetch) * 1e-6;
    // The cast comes first so that the whole product is computed in double and cannot overflow an
    // int.
    state.counters["top_cells"] =
        static_cast<double>(o->grid.cells[0]) * o->grid.cells[1] * o->grid.cells[2];
    state.counters["threshold"] = o->params.surface_threshold;
}

template <class Scene>
void BM_Lock(benchmark::State &state) {
    Locked<Scene> s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Only the lock is timed. The unlock below runs with the clock stopped and lets the next
        // iteration lock again.
        KeLP_lock_octree(s.octree);
        state.PauseTiming();
        report(state, s.octree, 0);
        KeLP_unlock_octree(s.octree);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The reverse of BM_Lock: locking is untimed setup, repeated so that each iteration fetches from a
// freshly locked octree.
template <class Scene>
void BM_FetchAllTopCells(benchmark::State &state) {
    Locked<Scene> s(static_cast<int>(state.range(0)));
    Octree *o = s.octree;
    for (auto _ : state) {
        state.PauseTiming();
        KeLP_lock_octree(o);
        state.ResumeTiming();
        for (int x = 0; x < o->grid.cells[0]; ++x)
            for (int y = 0; y < o->grid.cells[1]; ++y)
                for (int z = 0; z < o->grid.cells[2]; ++z)
                    benchmark::DoNotOptimize(kelp::fetch_top_cell(o, x, y, z));
        state.PauseTiming();
        // Counted before the unlock, while the fetched cells are still in place, and off the
        // clock.
        report(state, o, kelp::count_total_size(o));
        KeLP_unlock_octree(o);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each Arg arrives as state.range(0), the triangle count. UseRealTime bases the rates on
// wall-clock time, so work on other threads would count too.
#define KELP_SCENE_BENCH(fn, scene)     \
    BENCHMARK_TEMPLATE(fn, scene)       \
        ->Arg(100000)                   \
        ->Arg(1000000)                  \
        ->Arg(10000000)                 \
        ->Unit(benchmark::kMillisecond) \
        ->UseRealTime()

KELP_SCENE_BENCH(BM_Lock, TerrainScene);
KELP_SCENE_BENCH(BM_Lock, FloorScene);
KELP_SCENE_BENCH(BM_Lock, SoupScene);
KELP_SCENE_BENCH(BM_FetchAllTopCells, TerrainScene);
KELP_SCENE_BENCH(BM_FetchAllTopCells, FloorScene);
KELP_SCENE_BENCH(BM_FetchAllTopCells, SoupScene);

}  // namespace

BENCHMARK_MAIN();
