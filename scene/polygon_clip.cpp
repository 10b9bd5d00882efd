// Ear clipping. Ears are chosen by how often their tip was used already, so
// that cuts fan out from one vertex and the facets stay close to a fan
// instead of a strip of slivers.
#include "scene/polygon_clip.h"

#include "scene/facet.h"
#include "scene/polygon_ear.h"

namespace kelp {
namespace {

void emit(const VertexNode *a, const VertexNode *b, const VertexNode *c, int tag, Octree *octree) {
    facet_input(a->point, b->point, c->point, tag, octree);
}

void count_cut(VertexNode *a, VertexNode *b, VertexNode *c) {
    ++a->cut_count;
    ++b->cut_count;
    ++c->cut_count;
}

// Every corner is convex and stays so: cutting an ear off a convex ring
// leaves a convex ring, so neither directions nor turns are kept up to date.
EdgeNode *cut_convex_ear(EdgeNode *e, int tag, Octree *octree) {
    EdgeNode *best = e;
    for (EdgeNode *x = e->next; x != e; x = x->next)
        if (x->head->cut_count > best->head->cut_count) best = x;
    emit(best->tail, best->head, best->next->head, tag, octree);
    count_cut(best->tail, best->head, best->next->head);
    best->next = best->next->next;
    best->head = best->next->tail;
    return best;
}

// The edge before the ear to cut next (the ear of chosen->next), and the
// edge before that one, which the ear test after the cut needs; chosen is
// nullptr when every ear is blocked. Ties on the tip's cut count go to the
// first candidate, unless a later one has a corner beside its tip that is
// not convex.
struct Choice {
    EdgeNode *chosen = nullptr;
    EdgeNode *before_chosen = nullptr;
};

Choice choose_ear(EdgeNode *e) {
    Choice choice;
    int best = -1;
    // The edge before e is known only once the walk has gone round; the
    // walk itself gives it, instead of a second walk.
    EdgeNode *before = nullptr;
    EdgeNode *x = e;
    do {
        EdgeNode *y = x->next;
        if (y->blocked == 0) {
            int c = y->head->cut_count;
            if (c > best || (c == best && (x->turn <= 0 || y->next->turn <= 0))) {
                choice.chosen = x;
                choice.before_chosen = before;
                best = c;
            }
        }
        before = x;
        x = y;
    } while (x != e);
    if (choice.chosen == e) choice.before_chosen = before;
    return choice;
}

}  // namespace

int clip_ears(EdgeNode *e, int convex, double tolerance, int tag, Octree *octree) {
    bool emitted = false;
    while (e != e->next->next->next) {
        if (convex) {
            e = cut_convex_ear(e, tag, octree);
            emitted = true;
            continue;
        }
        Choice choice = choose_ear(e);
        if (!choice.chosen) return 1;
        EdgeNode *chosen = choice.chosen;
        EdgeNode *y = chosen->next;
        EdgeNode *n = y->next;
        count_cut(y->tail, y->head, n->head);
        // A flat tip leaves no triangle worth keeping: it only goes.
        if (y->turn != 0) {
            emit(y->tail, y->head, n->head, tag, octree);
            emitted = true;
        }
        y->next = n->next;
        y->head = n->head;

        update_edge(y);
        update_turn(chosen, tolerance);
        update_turn(y, tolerance);
        test_ear(chosen, choice.before_chosen, tolerance);
        test_ear(y, chosen, tolerance);
        convex = all_convex(chosen);
        e = chosen;
    }
    // The last triangle closes the ring. A flat one (general mode keeps the
    // turns up to date) covers nothing that the facets before it have not
    // covered; it goes only when it is all there is, the facet of a polygon
    // whose points lie on one line.
    if (e->turn != 0 || !emitted) emit(e->tail, e->head, e->next->head, tag, octree);
    count_cut(e->tail, e->head, e->next->head);
    return 2;
}

}  // namespace kelp
