// Sizing the top-level grid at lock: a regular grid of cubic cells over the
// declared box, widened by a random margin and embedded in the root cube of
// a virtual octree `depth` levels deep.
#pragma once

#include <cstdint>

#include "frame/octree.h"

namespace kelp {

// The wanted number of top-level cells: surface_count / surface_threshold,
// truncated, at most 1000 in memory-saving mode and 1000000 otherwise.
int64_t wanted_cells(const Octree *octree);

// Widens the box (bbox_min, bbox_max) by a margin drawn from the standard
// rand, then sets grid_origin, grid_extent, cell_size, cells, depth,
// cull_half and a new root (centre and half edge only) from memblock 0.
void size_grid(Octree *octree);

// The SurfaceList naming every declared surface, one run per bloc, taken
// from memblock 0's arena.
uint16_t *make_initial_list(Octree *octree);

}  // namespace kelp
