// What every trace call does before and after its walk: take the octree's
// epsilon, count the ray, run the memory check when it falls due.
#pragma once

#include "frame/octree.h"
#include "octree/compress.h"

namespace kelp {

// The memory check as a trace runs it once it has fallen due. While another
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
    if (memory_check_falls_due(octree)) memory_check_on_trace(octree);
    return true;
}

// Readies a host record that a trace writes a hit into: the limits and
// octree it can be traced onward with, no surface ignored, its cell not
// yet located, and `hit_surface` as the query marks an empty record.
inline void reset_result_record(Ray &record, Octree *octree, int hit_surface) {
    record.min_distance = 1e-10;
    record.max_distance = 1e20;
    record.octree = octree;
    record.hit_surface = hit_surface;
    record.ignored_surface = 0;
    record.cell_state = -1;
}

}  // namespace kelp
