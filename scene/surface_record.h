// What a ray-triangle test needs about one surface: its plane and two edge
// functions giving the barycentric weights of the first two vertices - 0.5.
#pragma once

#include "frame/octree.h"

namespace kelp {

// Twelve doubles, 96 bytes: one record per tested triangle.
struct SurfaceRecord {
    double normal[3];
    double offset;
    double edge_u[3];
    double edge_u_const;
    double edge_v[3];
    double edge_v_const;
};

// The value of surface s's slot, built now when it is 0: a SurfaceRecord*,
// or kSlotDegenerate (as a pointer) for a triangle no ray can hit.
void *get_surface_record(int s, Octree *octree);

// The same for a caller that has just asked vertex_fn for the surface's
// vertices v: a record still to build is built from them, without asking
// the host again (it gives the same vertices every time).
void *get_surface_record(int s, const double v[3][3], Octree *octree);

// A new record from `arena`, or nullptr when the triangle is degenerate (in
// which case nothing is taken from the arena).
SurfaceRecord *build_surface_record(const double p0[3], const double p1[3], const double p2[3],
                                    Arena *arena);

}  // namespace kelp
