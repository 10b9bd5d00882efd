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

// Builds the ring of `count` (>= 3) vertices in two blocks taken from
// `arena` and projects the vertices into the polygon's plane. Returns edge 0,
// or nullptr when the arena cannot get the memory.
EdgeNode *build_ring(int count, double *const *vertices, Arena *arena);

// Length and unit direction of e from its tail and head.
void update_edge(EdgeNode *e);
// e's turn from its own direction and its next edge's.
void update_turn(EdgeNode *e);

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
