// What every trace call does before and after its walk: take the octree's
// epsilon, count the ray, run the memory check when it falls due.
#pragma once

#include "frame/octree.h"

namespace kelp {

// The memory check as a trace runs it after counting its ray. While another
// walk is running on the octree (a classify callback tracing again), the
// check is deferred to the end of the outermost walk, because it may free
// the nodes and records that walk holds.
void memory_check_on_trace(Octree *octree);

// Marks a walk as running on the octree for its lifetime; the outermost one
// runs any memory check deferred meanwhile.
class WalkScope {
  public:
    explicit WalkScope(Octree *octree) : octree_(octree) { ++octree_->trace.active_walks; }
    ~WalkScope();
    WalkScope(const WalkScope &) = delete;
    WalkScope &operator=(const WalkScope &) = delete;

  private:
    Octree *octree_;
};

// Steps shared by the trace calls before the walk. Returns false when the
// octree is not locked; the ray's min_distance is set either way.
inline bool begin_trace(Ray *ray) {
    Octree *octree = ray->octree;
    ray->min_distance = octree->grid.epsilon;
    if (!octree->locked) return false;
    // A memblock stamped 0 reads as empty, so the counter skips 0 when it wraps.
    if (++octree->trace.ray_counter == 0) octree->trace.ray_counter = 1;
    if (octree->params.size_limit != 0 && octree->trace.ray_counter % 1000 == 0)
        memory_check_on_trace(octree);
    return true;
}

}  // namespace kelp
