// KeLP_add_polygon: the ring is built, its self-crossings cut out, turned
// counter-clockwise and clipped ear by ear.
#include "scene/polygon.h"

#include "scene/facet.h"
#include "scene/polygon_clip.h"
#include "scene/polygon_ear.h"
#include "scene/polygon_loops.h"

using namespace kelp;

namespace {

// A ring of three points is a facet, in the given order.
int add_triangle(int count, double **vertices, int tag, Octree *octree) {
    double *corner[3];
    const int end = ring_end(count, vertices);
    for (int i = 0, k = 0; i < end; ++i)
        if (!repeats_previous(i, vertices)) corner[k++] = vertices[i];
    facet_input(corner[0], corner[1], corner[2], tag, octree);
    return 1;
}

}  // namespace

int KeLP_add_polygon(int count, double **vertices, int tag, Octree *octree) {
    if (count < 3 || !octree || !vertices) return 0;
    // Checked before any vertex is read, so that a wrong count cannot send
    // the scan below far past the caller's array.
    if (count > kMaxPolygonVertices) return 0;
    for (int i = 0; i < count; ++i)
        if (!vertices[i]) return 0;
    // A triangle goes to the facet input as given, repeats and all.
    if (count == 3) {
        facet_input(vertices[0], vertices[1], vertices[2], tag, octree);
        return 1;
    }
    // A longer polygon is cut as the ring of its points without repeats.
    const int points = ring_point_count(count, vertices);
    if (points < 3) return 0;
    if (points == 3) return add_triangle(count, vertices, tag, octree);

    Ring ring = build_ring(count, vertices, octree->record_arena);
    if (!ring.first) return 0;
    const double tolerance = ring.tolerance;
    EdgeNode *e = ring.first;
    EdgeNode *x = e;
    do {
        update_edge(x);
        x = x->next;
    } while (x != e);
    do {
        update_turn(x, tolerance);
        x = x->next;
    } while (x != e);

    e = remove_loops(e, tolerance);
    // A self-crossing quadrilateral can leave two edges: no ear, no closing
    // triangle, so nothing can be cut.
    if (ring_edge_count(e, 3) < 3) return 1;

    // Not >= 0 also catches a NaN sum.
    if (!(total_turn(e) >= 0)) {
        reverse_ring(e);
        x = e;
        do {
            update_turn(x, tolerance);
            x = x->next;
        } while (x != e);
    }

    EdgeNode *before = edge_before(e);
    x = e;
    do {
        test_ear(x, before, tolerance);
        before = x;
        x = x->next;
    } while (x != e);

    return clip_ears(e, all_convex(e), tolerance, tag, octree);
}
