// The segment crossing test and the ear test.
#include "scene/polygon_ear.h"

namespace kelp {

EdgeNode *find_crossing(const EdgeNode *t, EdgeNode *first, const EdgeNode *stop) {
    const VertexNode *a = t->tail;
    const VertexNode *c = t->head;
    const double du = t->dir_u, dv = t->dir_v;
    const double k = du * a->v - dv * a->u;
    auto positive = [&](const VertexNode *p) { return dv * p->u - du * p->v + k > 0; };

    const double umin = a->u < c->u ? a->u : c->u, umax = a->u < c->u ? c->u : a->u;
    const double vmin = a->v < c->v ? a->v : c->v, vmax = a->v < c->v ? c->v : a->v;
    // Two ends beyond the same side of t's box share a bit, so one AND
    // rejects most edges before any line is evaluated.
    auto outcode = [&](const VertexNode *p) {
        int code = p->u > umax ? 1 : p->u < umin ? 2 : 0;
        code += p->v > vmax ? 4 : p->v < vmin ? 8 : 0;
        return code;
    };

    int prev = outcode(first->tail);
    for (EdgeNode *x = first; x != stop; x = x->next) {
        int code = outcode(x->head);
        if ((prev & code) == 0 && positive(x->tail) != positive(x->head)) {
            const double eu = x->head->u - x->tail->u;
            const double ev = x->head->v - x->tail->v;
            const double k2 = eu * x->tail->v - ev * x->tail->u;
            if ((ev * a->u - eu * a->v + k2 > 0) != (ev * c->u - eu * c->v + k2 > 0)) return x;
        }
        prev = code;
    }
    return nullptr;
}

void test_ear(EdgeNode *e, const EdgeNode *before) {
    // A turn of exactly 0 passes: flat tips are cut away without a facet.
    if (e->turn < 0) {
        e->blocked = 1;
        return;
    }
    EdgeNode *n = e->next;
    EdgeNode diagonal;
    diagonal.tail = e->tail;
    diagonal.head = n->head;
    update_edge(&diagonal);
    if (before->turn > 0 && diagonal.dir_v * before->dir_u - diagonal.dir_u * before->dir_v < 0) {
        e->blocked = 1;
        return;
    }
    // The edges touching the diagonal's ends (before and n->next) are left
    // out: they meet it at a vertex, which is no crossing.
    e->blocked = find_crossing(&diagonal, n->next->next, before) ? 1 : 0;
}

void test_ear(EdgeNode *e) { test_ear(e, edge_before(e)); }

}  // namespace kelp
