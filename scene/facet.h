// The facet input: every triangle handed over directly or cut from a polygon
// goes to the host's facet callback, when one is set, and widens the
// octree's bounding box.
#pragma once

#include "frame/octree.h"

namespace kelp {

// Hands the facet, with the caller's own vertex pointers, to the octree's
// facet callback, then widens the bounding box over its admitted
// coordinates (scene/bounding_box.h).
void facet_input(const double *p0, const double *p1, const double *p2, int tag, Octree *octree);

}  // namespace kelp
