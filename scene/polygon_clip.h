// Ear clipping of a counter-clockwise ring into facets.
#pragma once

#include "scene/polygon_ring.h"

namespace kelp {

// Cuts ears off the ring (at least three edges, every ear tested) and sends
// each one to the facet input with `tag`, the last triangle included.
// `convex` is all_convex(e), `tolerance` the ring's (see Ring). Returns 2
// when the ring was cut completely, 1 when no ear could be cut (the rest of
// the ring gives no facet).
int clip_ears(EdgeNode *e, int convex, double tolerance, int tag, Octree *octree);

}  // namespace kelp
