// Which of a node's eight children a surface's triangle may touch.
#pragma once

#include "frame/octree.h"

namespace kelp {

// 8-bit mask of the children (bit 0 x, bit 1 y, bit 2 z; set = upper half)
// of the cube (centre, half) that surface s may touch; 0 when it touches
// none. Conservative: a child left out does not touch the triangle. Asks
// vertex_fn once, and builds the surface's record only when the vertices
// leave a child undecided.
int classify_surface(int s, const double centre[3], double half, Octree *octree);

}  // namespace kelp
