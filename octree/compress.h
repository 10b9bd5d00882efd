// Holding an octree under its size limit by dropping what can be rebuilt:
// surface records and, in memory-saving mode, memblocks.
#pragma once

#include "frame/octree.h"

namespace kelp {

// Record-arena bytes above which the memory check drops the records outside
// memory-saving mode.
constexpr int64_t kRecordDropBytes = 5000000;

// Resets record_arena and sets every slot of the surface table to 0,
// degenerate marks included.
void clear_surface_records(Octree *octree);

// Raises size_limit when it leaves memblock 0 too little room, sets
// compress_target, drops the records and evicts memblocks, with the before
// and after figures (and any new limit) on KeLP_VERBOSE.
void compress_octree(Octree *octree);

// Evicts memblocks not entered for memblock_max_age rays, then the least
// recently used ones until memblock 0 and the memblocks fit compress_target.
void evict_memblocks(Octree *octree);

}  // namespace kelp
