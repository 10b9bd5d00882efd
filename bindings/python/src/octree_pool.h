// The octrees of one scene: one for each thread that traces, all of the same
// triangles and parameters and locked alike, so that any of them gives the
// same answer to any ray.
#ifndef KELP_PYTHON_OCTREE_POOL_H
#define KELP_PYTHON_OCTREE_POOL_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "KeLP.h"
#include "mesh.h"

namespace kelp_python {

struct OctreeSettings {
    int64_t size_limit;  // bytes per octree; 0 none, -1 the library's default
    bool memory_saving;
    int threshold;       // 0: chosen by the library
    bool packed;
};

class OctreePool {
public:
    OctreePool(const Mesh &mesh, const OctreeSettings &settings);
    ~OctreePool();
    OctreePool(const OctreePool &) = delete;
    OctreePool &operator=(const OctreePool &) = delete;

    // The octree of worker `index`, created and locked on first use, or null
    // when it does not exist yet and `still_needed` says, once this thread's
    // turn to create comes, that the work it was for is gone. Safe to call
    // from several threads at once for different indices.
    Octree *octree(int index, const std::function<bool()> &still_needed);
    // The octrees made so far, in worker order.
    std::vector<Octree *> made() const;

private:
    Octree *make(const std::function<bool()> &still_needed) const;

    Mesh mesh_;  // the callback's user data: lives as long as the octrees
    OctreeSettings settings_;
    mutable std::mutex mutex_;
    std::vector<Octree *> octrees_;
};

}  // namespace kelp_python

#endif
