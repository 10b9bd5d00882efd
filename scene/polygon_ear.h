// Crossing search and ear test on the ring of a polygon.
#pragma once

#include "scene/polygon_ring.h"

namespace kelp {

// The first edge from `first` up to but not including `stop` that properly
// crosses segment t (t's tail and head, with its direction from
// update_edge); nullptr when none does or first is stop. A point exactly on
// t's line counts with its negative side, so touching ends can count as a
// crossing.
EdgeNode *find_crossing(const EdgeNode *t, EdgeNode *first, const EdgeNode *stop);

// Sets e->blocked: 1 when the ear at e's head may not be cut (reflex tip,
// diagonal leaving on the outer side at its near end, or an edge crossing
// the diagonal), else 0.
void test_ear(EdgeNode *e);
// The same, for a caller that already knows the edge before e.
void test_ear(EdgeNode *e, const EdgeNode *before);

}  // namespace kelp
