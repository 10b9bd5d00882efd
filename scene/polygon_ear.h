// Crossing search and ear test on the ring of a polygon.
#pragma once

#include "scene/polygon_ring.h"

namespace kelp {

// The first edge from `first` up to but not including `stop` that properly
// crosses segment t (t's tail and head, with its direction from
// update_edge); nullptr when none does or first is stop. A point within
// `tolerance` of a line counts with its negative side, so touching ends can
// count as a crossing.
EdgeNode *find_crossing(const EdgeNode *t, EdgeNode *first, const EdgeNode *stop, double tolerance);

// Sets e->blocked: 1 when the ear at e's head may not be cut (reflex tip,
// diagonal leaving on the outer side at its near end or from the tip of a
// needle, or an edge crossing the diagonal), else 0. `before` is the edge
// before e; `tolerance` the ring's (see Ring).
void test_ear(EdgeNode *e, const EdgeNode *before, double tolerance);

}  // namespace kelp
