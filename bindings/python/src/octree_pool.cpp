#include "octree_pool.h"

#include <cstdlib>

namespace kelp_python {

namespace {

// Creating and locking octrees must run one at a time in the process (the
// lock draws from rand, creation clears KeLP_SPY), whichever scene asks.
std::mutex &process_lock() {
    static std::mutex m;
    return m;
}

// Every octree is locked right after this seed, so that all get one grid.
constexpr unsigned kGridSeed = 1;

}  // namespace

OctreePool::OctreePool(const Mesh &mesh, const OctreeSettings &settings)
    : mesh_(mesh), settings_(settings) {}

OctreePool::~OctreePool() {
    for (Octree *o : octrees_)
        if (o) KeLP_free(o);
}

Octree *OctreePool::make(const std::function<bool()> &still_needed) const {
    // Creations and locks queue for the process: a worker whose rows were
    // all taken by others while it waited makes nothing.
    Octree *o;
    {
        std::lock_guard<std::mutex> hold(process_lock());
        if (!still_needed()) return nullptr;
        o = KeLP_initialize_octree();
    }
    if (settings_.size_limit >= 0) KeLP_set_parameters(int(settings_.size_limit), 0, o);
    if (settings_.memory_saving) KeLPMEMORY_set(o);
    if (settings_.threshold > 0) KeLP_set_surface_threshold(settings_.threshold, o);
    KeLP_set_packed_leaves(settings_.packed ? 1 : 0, o);
    KeLPX_define_external_data(vertex_callback(mesh_), nullptr, const_cast<Mesh *>(&mesh_),
                               int(mesh_.triangle_count), o);
    std::lock_guard<std::mutex> hold(process_lock());
    if (!still_needed()) {
        KeLP_free(o);
        return nullptr;
    }
    std::srand(kGridSeed);
    KeLP_lock_octree(o);  // with no triangle it stays unlocked: every ray misses
    return o;
}

Octree *OctreePool::octree(int index, const std::function<bool()> &still_needed) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (index < int(octrees_.size()) && octrees_[index]) return octrees_[index];
    }
    Octree *o = make(still_needed);
    if (!o) return nullptr;
    std::lock_guard<std::mutex> hold(mutex_);
    if (index >= int(octrees_.size())) octrees_.resize(index + 1, nullptr);
    octrees_[index] = o;
    return o;
}

std::vector<Octree *> OctreePool::made() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Octree *> out;
    for (Octree *o : octrees_)
        if (o) out.push_back(o);
    return out;
}

}  // namespace kelp_python
