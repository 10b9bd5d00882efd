// Splitting a pending node: its surfaces are sorted into its eight children,
// whose lists and records are taken from an arena.
#pragma once

#include <cstddef>

#include "frame/arena.h"
#include "octree/node.h"

namespace kelp {

// Words of one child's segment of the work area before it has to grow.
constexpr size_t kSplitSegmentWords = 64384;

// Splits pending `node`: each child with a surface becomes a pending node
// (centre, half edge, -count, list) or, when allow_leaves and it holds fewer
// than surface_threshold surfaces or its half edge is below min_half, a
// leaf; a child without one is null. The children overwrite the node's
// geometry; the node's own list stays where it was.
void subdivide_node(OctreeNode *node, Octree *octree, Arena *arena, bool allow_leaves);

// Words each child segment of this thread's work area holds right now
// (kSplitSegmentWords between splits; more only during a split that needed it).
size_t split_area_capacity();

}  // namespace kelp
