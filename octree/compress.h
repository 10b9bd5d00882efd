// Holding an octree under its size limit by dropping what can be rebuilt:
// surface records and, in memory-saving mode, memblocks.
#pragma once

#include "frame/octree.h"

namespace kelp {

// The memory check runs on every 1000th ray counted, when a size limit is set.
constexpr uint32_t kMemoryCheckRays = 1000;

// Record-arena bytes above which the memory check drops the records outside
// memory-saving mode.
constexpr int64_t kRecordDropBytes = 5000000;

// Whether the ray just counted is one the memory check falls due on.
inline bool memory_check_falls_due(const Octree *octree) {
    return octree->params.size_limit != 0 && octree->trace.ray_counter % kMemoryCheckRays == 0;
}

// The memory check when it falls due: measures the octree and, above the
// limit, drops the packed layout's blocks when that is enough, or else
// compresses it (memory-saving mode) or drops the surface records once they
// hold more than kRecordDropBytes.
void memory_check(Octree *octree);

// Empties packed_arena when the octree is over its limit by no more than
// the blocks there: they are rebuilt from the records, which stay. Returns
// whether it did.
bool drop_packed_blocks(Octree *octree);

// Empties packed_arena, if any, and counts a new record generation: the
// packed layout's blocks and their index are gone, to be rebuilt on need.
// Whatever frees surface records or leaf lists calls it, because the index
// knows a leaf by its list's address, which a list built later may take.
void forget_packed_blocks(Octree *octree);

// The check's measurement and response alone, for a check that fell due
// while a walk was running and could not run then.
void run_memory_check(Octree *octree);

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
