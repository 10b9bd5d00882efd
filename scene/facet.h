// The facet input: every triangle handed over directly or cut from a polygon
// goes to store_facet and widens the octree's bounding box.
#pragma once

#include "frame/octree.h"

namespace kelp {

// Keeps nothing and returns 0: facets take part in no ray query. Reports the
// facet to the facet sink when one is set.
int store_facet(const double *p0, const double *p1, const double *p2, int tag, Octree *octree);

// store_facet, then the bounding box grows over the facet's finite
// coordinates. A NaN or an infinity is left out, so that one bad vertex
// cannot make an axis of the box unusable for the grid. An empty axis
// (lower end above upper) takes the first finite coordinate as its extent.
void facet_input(const double *p0, const double *p1, const double *p2, int tag, Octree *octree);

// An observer of the facets in the order store_facet receives them, for
// tests and fuzzers; the pointers are the caller's own vertex arrays.
using FacetSink = void (*)(void *context, const double *p0, const double *p1, const double *p2,
                           int tag);

// Sets the sink of this thread (null, the default, reports to nobody).
void set_facet_sink(FacetSink sink, void *context);

}  // namespace kelp
