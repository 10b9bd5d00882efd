// Splitting a pending node: its surfaces are sorted into its eight children,
// whose lists and records are taken from an arena.
#pragma once

#include <cstddef>

#include "frame/arena.h"
#include "octree/node.h"

namespace kelp {

// Words of one child's segment of the work area before it has to grow.
constexpr size_t kSplitSegmentWords = 64384;

// Which children of a split may be leaves. A split that separates nothing
// (two children or more, each with every surface of the node) is futile:
// where futile leaves are allowed its children are all one leaf, their
// lists being the node's.
enum class ChildLeaves {
    never,        // the children of an expanded cell, whose sub-cells are theirs
    when_futile,  // the levels above the grid
    allowed,      // the sub-cells: futile, below surface_threshold or below min_half
};

// Splits pending `node`: each child with a surface becomes a pending node
// (centre, half edge, -count, list) or, as `leaves` allows, a leaf; a child
// without one is null. The children overwrite the node's geometry; the
// node's own list stays where it was.
void subdivide_node(OctreeNode *node, Octree *octree, Arena *arena, ChildLeaves leaves);

// Words each child segment of this thread's work area holds right now
// (kSplitSegmentWords between splits; more only during a split that needed it).
size_t split_area_capacity();

}  // namespace kelp
