// Building the levels the walk reads: the root's split and TopCellTable at
// lock, and expanded cells (a split node with its SubcellTable) on demand.
#pragma once

#include <cstdint>

#include "octree/node.h"

namespace kelp {

// Sets min_half, splits the root (no leaves) and hangs from it a
// TopCellTable with every entry not built, all from memblock 0's arena.
void split_root(Octree *octree);

// Culls pending `node` (population 0, an empty leaf) when culling is on,
// its half edge is below cull_half and it looks small from the centre;
// otherwise splits it from `current`'s arena and gives it a SubcellTable of
// not-built entries. A top-level cell in memory-saving mode gets a 65th
// entry, its owner: a memblock of its own when it holds more than 300
// surfaces, else `current`.
void expand_cell(OctreeNode *node, Octree *octree, Memblock *current, bool top_level);

// Surfaces above which a top-level cell gets a memblock of its own.
constexpr int kMemblockSurfaces = 300;

// In the packed layout a SubcellTable follows a mask of the sub-cells that
// may hold anything, bit i for entry i: the walk passes over the others
// without reading their entries. A bit is clear only where the entry is or
// would be built null.
inline uint64_t &subcell_mask(OctreeNode *node) {
    return reinterpret_cast<uint64_t *>(node->subcells)[-1];
}
inline uint64_t subcell_mask(const OctreeNode *node) {
    return reinterpret_cast<const uint64_t *>(node->subcells)[-1];
}

// The bytes of the masks of the built tables: 0 in the default layout.
int64_t subcell_mask_bytes(const Octree *octree);

}  // namespace kelp
