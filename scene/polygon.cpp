// KeLP_add_polygon: the ring is built, its self-crossings cut out, turned
// counter-clockwise and clipped ear by ear.
#include "scene/polygon.h"

#include "scene/facet.h"
#include "scene/polygon_clip.h"
#include "scene/polygon_ear.h"
#include "scene/polygon_loops.h"

using namespace kelp;

int KeLP_add_polygon(int count, double **vertices, int tag, Octree *octree) {
    if (count < 3 || !octree || !vertices) return 0;
    // Checked before any vertex is read, so that a wrong count cannot send
    // the scan below far past the caller's array.
    if (count > kMaxPolygonVertices) return 0;
    for (int i = 0; i < count; ++i)
        if (!vertices[i]) return 0;
    if (count == 3) {
        facet_input(vertices[0], vertices[1], vertices[2], tag, octree);
        return 1;
    }

    EdgeNode *e = build_ring(count, vertices, octree->record_arena);
    if (!e) return 0;
    EdgeNode *x = e;
    do {
        update_edge(x);
        x = x->next;
    } while (x != e);
    do {
        update_turn(x);
        x = x->next;
    } while (x != e);

    e = remove_loops(e);
    // A self-crossing quadrilateral can leave two edges: no ear, no closing
    // triangle, so nothing can be cut.
    if (ring_edge_count(e, 3) < 3) return 1;

    // Not >= 0 also catches a NaN sum.
    if (!(total_turn(e) >= 0)) {
        reverse_ring(e);
        x = e;
        do {
            update_turn(x);
            x = x->next;
        } while (x != e);
    }

    EdgeNode *before = edge_before(e);
    x = e;
    do {
        test_ear(x, before);
        before = x;
        x = x->next;
    } while (x != e);

    return clip_ears(e, all_convex(e), tag, octree);
}
