// The ring of edges on which a polygon is cut into facets: one VertexNode per
// polygon vertex and one EdgeNode per edge, in two blocks of record_arena
// that are never freed one by one.
//
//   EdgeNode i:  tail = vertex i  --->  head = vertex i + 1,  next = edge i + 1
//
// (u, v) are the vertices projected into the polygon's plane; every test of
// the triangulation works in that plane.
#pragma once

#include "frame/octree.h"

namespace kelp {

struct VertexNode {
    double u, v;
    const double *point;  // the caller's vertex; facets are emitted with it
    int cut_count;        // ears cut so far whose triangle used this vertex
};

struct EdgeNode {
    double dir_u, dir_v;  // unit direction; (0, 0) for an edge of length 0
    double length;
    double turn;  // cross product with next's direction: > 0 turns left at head
    VertexNode *tail;
    VertexNode *head;  // always next->tail
    int blocked;       // 1 when the ear at head may not be cut
    EdgeNode *next;
};

// The caller's points that make the ring. A point equal to the one before
// it, and the points at the end equal to the first (a ring closed by
// repeating its start), repeat a corner and carry no geometry. They are
// left out: an edge of length 0 has no direction, and the crossing tests
// would read it as the ring touching itself and cut part of it away.
//
// The ring is made of the points at indices below ring_end() that do not
// repeat the point before them, in order.
int ring_end(int count, double *const *vertices);
bool repeats_previous(int i, double *const *vertices);
// How many points make the ring.
int ring_point_count(int count, double *const *vertices);

struct Ring {
    EdgeNode *first;  // edge 0; nullptr when the arena could not get the memory
    // Distances in the polygon's plane up to this count as 0: three points
    // this close to one line are collinear, a point this close to a line
    // lies on it. It is the rounding that the polygon's coordinates and
    // their projection into its plane may carry (about a thousand units in
    // the last place of its largest coordinate), so that a polygon whose
    // points are collinear in a tilted plane is cut as it is in the plane
    // z = 0, where its projection is exact.
    double tolerance;
};

// Builds the ring of the points of `vertices` that make it (at least
// three), in two blocks taken from `arena`, and projects them into the
// polygon's plane.
Ring build_ring(int count, double *const *vertices, Arena *arena);

// Length and unit direction of e from its tail and head.
void update_edge(EdgeNode *e);
// e's turn from its own direction and its next edge's; 0 when e's tail, head
// and next head lie within `tolerance` of one line (e's length and next's
// must be up to date).
void update_turn(EdgeNode *e, double tolerance);

// The edge whose next is e, found by walking the ring.
EdgeNode *edge_before(EdgeNode *e);
// Number of edges in e's ring, counting no further than `limit`.
int ring_edge_count(const EdgeNode *e, int limit);

// Signed sum of the angles turned at every corner: about +2 pi for a ring
// that turns counter-clockwise, -2 pi for a clockwise one.
double total_turn(const EdgeNode *e);
// Reverses the ring's direction; the turns are then stale.
void reverse_ring(EdgeNode *e);
// 1 when every turn of the ring is > 0, else 0.
int all_convex(const EdgeNode *e);

}  // namespace kelp
