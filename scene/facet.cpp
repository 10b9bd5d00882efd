// KeLP_add_facet and the facet hook.
#include "scene/facet.h"

#include <cmath>

using namespace kelp;

namespace kelp {
namespace {

// Per thread, like the free-chunk list, so that a test's sink never sees
// another thread's octrees.
thread_local FacetSink facet_sink = nullptr;
thread_local void *facet_sink_context = nullptr;

}  // namespace

int store_facet(const double *p0, const double *p1, const double *p2, int tag, Octree *) {
    if (facet_sink) facet_sink(facet_sink_context, p0, p1, p2, tag);
    return 0;
}

void facet_input(const double *p0, const double *p1, const double *p2, int tag, Octree *octree) {
    store_facet(p0, p1, p2, tag, octree);
    const double *points[3] = {p0, p1, p2};
    for (int a = 0; a < 3; ++a) {
        for (const double *p : points) {
            double c = p[a];
            if (!std::isfinite(c)) continue;
            // The empty box (1e10, -1e10) starts afresh at the first
            // coordinate: widening it would keep 1e10 as the lower end of
            // a facet lying wholly beyond 1e10 (and -1e10 likewise).
            if (octree->scene.bbox_min[a] > octree->scene.bbox_max[a]) {
                octree->scene.bbox_min[a] = octree->scene.bbox_max[a] = c;
                continue;
            }
            if (c > octree->scene.bbox_max[a]) octree->scene.bbox_max[a] = c;
            if (c < octree->scene.bbox_min[a]) octree->scene.bbox_min[a] = c;
        }
    }
}

void set_facet_sink(FacetSink sink, void *context) {
    facet_sink = sink;
    facet_sink_context = context;
}

}  // namespace kelp

void KeLP_add_facet(double p0[3], double p1[3], double p2[3], int tag, Octree *octree) {
    // Nothing to store and nowhere to store it: leave quietly, as the
    // facet input writes no diagnostics.
    if (!octree || !p0 || !p1 || !p2) return;
    facet_input(p0, p1, p2, tag, octree);
}
