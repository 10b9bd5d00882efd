// The segment crossing test and the ear test.
#include "scene/polygon_ear.h"

namespace kelp {
namespace {

// A segment's line and box in the polygon's plane. Distances within the
// tolerance of the line count as 0, on the negative side, and the box is
// widened by it, so that a point that lies on the line, up to rounding, is
// seen as lying on it whatever the plane's tilt.
struct Segment {
    const VertexNode *a, *c;
    double du, dv, k;
    double umin, umax, vmin, vmax;
    double tolerance;

    Segment(const EdgeNode *t, double tol)
        : a(t->tail), c(t->head), du(t->dir_u), dv(t->dir_v), tolerance(tol) {
        k = du * a->v - dv * a->u;
        umin = (a->u < c->u ? a->u : c->u) - tol;
        umax = (a->u < c->u ? c->u : a->u) + tol;
        vmin = (a->v < c->v ? a->v : c->v) - tol;
        vmax = (a->v < c->v ? c->v : a->v) + tol;
    }

    // Signed distance from the line, positive on its right.
    double distance(const VertexNode *p) const { return dv * p->u - du * p->v + k; }
    bool positive(const VertexNode *p) const { return distance(p) > tolerance; }

    // Two ends beyond the same side of the box share a bit, so one AND
    // rejects most edges before any line is evaluated.
    int outcode(const VertexNode *p) const {
        int code = p->u > umax ? 1 : p->u < umin ? 2 : 0;
        code += p->v > vmax ? 4 : p->v < vmin ? 8 : 0;
        return code;
    }

    // Whether x properly crosses the segment, given that x's ends do not lie
    // beyond one side of its box.
    bool crossed_by(const EdgeNode *x) const {
        if (positive(x->tail) == positive(x->head)) return false;
        const double eu = x->head->u - x->tail->u;
        const double ev = x->head->v - x->tail->v;
        const double k2 = eu * x->tail->v - ev * x->tail->u;
        const double margin = tolerance * x->length;  // x's line is not normalised
        return (ev * a->u - eu * a->v + k2 > margin) != (ev * c->u - eu * c->v + k2 > margin);
    }
};

}  // namespace

EdgeNode *find_crossing(const EdgeNode *t, EdgeNode *first, const EdgeNode *stop,
                        double tolerance) {
    const Segment segment(t, tolerance);
    int prev = segment.outcode(first->tail);
    for (EdgeNode *x = first; x != stop; x = x->next) {
        int code = segment.outcode(x->head);
        if ((prev & code) == 0 && segment.crossed_by(x)) return x;
        prev = code;
    }
    return nullptr;
}

void test_ear(EdgeNode *e, const EdgeNode *before, double tolerance) {
    // A turn of exactly 0 passes: flat tips are cut away without a facet.
    if (e->turn < 0) {
        e->blocked = 1;
        return;
    }
    EdgeNode *n = e->next;
    EdgeNode diagonal_edge;
    diagonal_edge.tail = e->tail;
    diagonal_edge.head = n->head;
    update_edge(&diagonal_edge);
    // The near end is the tip of a needle: `before` comes back along the
    // line that e leaves on. Cutting an ear whose diagonal runs along the
    // boundary leaves such a needle, of no width; the polygon has no inside
    // at its tip, so no diagonal leaves it inside. A flat ear at e's head
    // still goes, as it takes nothing away.
    if (e->turn != 0 && before->turn == 0 &&
        before->dir_u * e->dir_u + before->dir_v * e->dir_v < 0) {
        e->blocked = 1;
        return;
    }
    // The diagonal's far end on the outer side of `before`, by more than the
    // rounding of a point on its line.
    if (before->turn > 0 &&
        (diagonal_edge.dir_v * before->dir_u - diagonal_edge.dir_u * before->dir_v) *
                diagonal_edge.length <
            -tolerance) {
        e->blocked = 1;
        return;
    }
    // The edges touching the diagonal's ends (before and n->next) meet it at
    // a vertex, which is no crossing, and are left out.
    e->blocked = find_crossing(&diagonal_edge, n->next->next, before, tolerance) ? 1 : 0;
}

}  // namespace kelp
