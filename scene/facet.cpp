// KeLP_add_facet, the facet callback and the facet input.
#include "scene/facet.h"

#include "frame/diagnostics.h"
#include "scene/bounding_box.h"

using namespace kelp;

namespace kelp {

void facet_input(const double *p0, const double *p1, const double *p2, int tag, Octree *octree) {
    if (octree->scene.facet_fn) octree->scene.facet_fn(p0, p1, p2, tag, octree->scene.facet_user_data);
    widen_box(octree->scene.bbox_min, octree->scene.bbox_max, p0);
    widen_box(octree->scene.bbox_min, octree->scene.bbox_max, p1);
    widen_box(octree->scene.bbox_min, octree->scene.bbox_max, p2);
}

}  // namespace kelp

void KeLP_set_facet_callback(KeLP_facet_fn fn, void *user_data, Octree *octree) {
    if (check_state(octree, -1, "KeLP_set_facet_callback")) return;
    octree->scene.facet_fn = fn;
    octree->scene.facet_user_data = fn ? user_data : nullptr;
}

void KeLP_add_facet(double p0[3], double p1[3], double p2[3], int tag, Octree *octree) {
    // Nothing to store and nowhere to store it: leave quietly, as the
    // facet input writes no diagnostics.
    if (!octree || !p0 || !p1 || !p2) return;
    facet_input(p0, p1, p2, tag, octree);
}
