// Loop removal: the ring is searched for a crossing, from the start, after
// every cut, so that which loop goes first never depends on earlier cuts'
// leftovers.
#include "scene/polygon_loops.h"

#include "scene/polygon_ear.h"

namespace kelp {
namespace {

// Sum of the lengths of the edges strictly between `from` and `to`, going
// forward from `from`.
double length_between(const EdgeNode *from, const EdgeNode *to) {
    double sum = 0;
    for (const EdgeNode *x = from->next; x != to; x = x->next) sum += x->length;
    return sum;
}

// Joins `keep` to the edge after `last`: the edges in between leave the ring.
EdgeNode *bridge(EdgeNode *keep, EdgeNode *last, double tolerance) {
    keep->next = last->next;
    keep->head = last->next->tail;
    update_edge(keep);
    update_turn(keep, tolerance);
    update_turn(edge_before(keep), tolerance);
    return keep;
}

}  // namespace

EdgeNode *cut_loop(EdgeNode *s, EdgeNode *x, double tolerance) {
    double a = length_between(s, x);
    double b = length_between(x, s);
    if (a < b) return bridge(s, x, tolerance);
    return bridge(x, s, tolerance);
}

EdgeNode *remove_loops(EdgeNode *e, double tolerance) {
    for (;;) {
        if (ring_edge_count(e, 4) <= 3) return e;
        EdgeNode *cut = nullptr;
        EdgeNode *before = e;
        for (EdgeNode *s = e->next; s != e; before = s, s = s->next) {
            // Every edge but s and its two neighbours.
            EdgeNode *x = find_crossing(s, s->next->next, before, tolerance);
            if (x) {
                cut = cut_loop(s, x, tolerance);
                break;
            }
        }
        if (!cut) return e;
        e = cut;
    }
}

}  // namespace kelp
