// Cutting self-crossings out of a polygon's ring before ear clipping.
#pragma once

#include "scene/polygon_ring.h"

namespace kelp {

// Cuts loops out of the ring until no edge properly crosses another, or at
// most three edges remain (possibly two: a self-crossing quadrilateral keeps
// only two). Returns the ring's new first edge. `tolerance` is the ring's
// (see Ring).
EdgeNode *remove_loops(EdgeNode *e, double tolerance);

// s and x cross: drops the shorter of the two loops between them (the edges
// strictly after s up to x, or after x up to s; ties drop the latter) and
// returns the edge that now bridges the gap, with its direction and the
// turns beside it recomputed.
EdgeNode *cut_loop(EdgeNode *s, EdgeNode *x, double tolerance);

}  // namespace kelp
