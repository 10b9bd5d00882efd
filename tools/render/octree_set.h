// One octree per worker thread, all of the same host triangles.
//
// The octrees are created and locked here, on the calling thread, one after
// another: KeLP_initialize_octree and KeLP_lock_octree must never overlap.
// Locking draws the grid's margins from the standard rand, so each lock
// follows the same srand seed and every octree gets the same grid; the
// picture is then the same whatever the number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "KeLP.h"
#include "kelp_tracer.h"
#include "scene.h"

namespace render {

struct OctreeSettings {
    std::optional<int64_t> memory_limit;  // absent: the library's default
    bool memory_saving = false;
    bool packed_leaves = true;
    int surface_threshold = 0;  // 0: the library chooses
};

constexpr unsigned kGridSeed = 1;

struct WorkerOctree {
    Octree *octree = nullptr;
    SurfaceSource source;  // the octree's user data: its address must not move

    WorkerOctree() = default;
    WorkerOctree(const WorkerOctree &) = delete;
    WorkerOctree &operator=(const WorkerOctree &) = delete;
    ~WorkerOctree() { release(); }
    // Best called on the thread that traced the octree: the memory the
    // library keeps for reuse is per thread, and KeLP_free hands back that
    // of the calling thread.
    void release() {
        if (octree) KeLP_free(octree);
        octree = nullptr;
    }
};

// `count` locked octrees of `scene`.
std::vector<std::unique_ptr<WorkerOctree>> make_octrees(const Scene &scene,
                                                        const OctreeSettings &settings, int count);

}  // namespace render
