// KeLP_add_polygon: a planar polygon cut into facets by ear clipping.
#pragma once

#include <climits>

#include "scene/polygon_ring.h"

namespace kelp {

// The largest polygon accepted. Its work nodes take 96 bytes a vertex
// (about 400 MB here), and loop removal and the ear tests are quadratic in
// the vertex count: a star-shaped polygon of 100,000 vertices takes a
// minute and a half, so one this large takes more than a day. Above it
// KeLP_add_polygon returns 0 without reading the vertices. KeLP.h gives the
// figure to the host.
constexpr int kMaxPolygonVertices = 1 << 22;
static_assert(kMaxPolygonVertices == 4194304, "change KeLP.h with it");

static_assert(int64_t(kMaxPolygonVertices) * int64_t(sizeof(EdgeNode)) <= INT_MAX,
              "a node block's size must fit an int");

}  // namespace kelp
