// Memblocks: the sub-tree of a large top-level cell in an arena of its own,
// emptied in one step and rebuilt on demand from backups of the cell's
// children.
#pragma once

#include "octree/node.h"

namespace kelp {

// A new memblock for the sub-tree of `anchor`, a top-level cell that has
// just been split: its record and the backups of the anchor's children come
// from memblock 0's arena. Memblock 0 when kMaxMemblocks exist already.
Memblock *create_memblock(OctreeNode *anchor, Octree *octree);

// Slot by slot: copies the node record src[c] into dst[c] when both are
// non-null, else sets dst[c] to null.
void restore_children(OctreeNode *dst[8], OctreeNode *const src[8]);

// Empties `mb`, one of `octree`'s: the anchor's children become pending
// again as they were after the anchor's split, its 64 sub-cells not built,
// the arena reset and the stamp 0. The owner entry stays. In the packed
// layout the blocks go too (forget_packed_blocks).
void evict_memblock(Memblock *mb, Octree *octree);

// Rays since `mb` was last entered. The ray counter is 32-bit and may wrap;
// the difference stays right across the wrap.
inline uint32_t memblock_age(const Octree *octree, const Memblock *mb) {
    return octree->trace.ray_counter - mb->last_used;
}

}  // namespace kelp
