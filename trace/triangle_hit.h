// What every leaf test shares: the ray in locals, the candidate surfaces of
// a leaf, and the test of one triangle against the ray inside the leaf's
// window of distances.
#pragma once

#include <cmath>
#include <cstdint>

#include "octree/node.h"
#include "scene/surface_record.h"
#include "scene/surface_table.h"

namespace kelp {

// The ray as the leaf tests read it, copied into locals once per trace.
struct RayView {
    double origin[3];
    double direction[3];
    int ignored_surface;
    Octree *octree;
    KeLP_surface_filter_fn filter;
    void *user_data;
};

// How many surfaces `list` holds, counted up to `most` from the list's
// words alone, without reading a slot.
inline int count_listed_surfaces(const uint16_t *list, int most) {
    int n = 0;
    decode_surface_list(
        list, [](int) {},
        [&](int, int count) {
            n += count;
            return n >= most;
        });
    return n;
}

// The first surfaces of a list, with where their slots are: read from the
// list's words and the blocs' slot arrays, no slot read.
constexpr int kFewSurfaces = 16;
struct FewSurfaces {
    int count = 0;
    int surface[kFewSurfaces];
    void *const *slot[kFewSurfaces];
};

// Reads `list` into `few` up to `most` surfaces (at most kFewSurfaces):
// true when it holds fewer, and `few` then holds them all in list order.
inline bool read_few_surfaces(const uint16_t *list, const SurfaceTable *table, int most,
                              FewSurfaces &few) {
    void *const *slots = nullptr;
    int base = 0;
    return !decode_surface_list(
        list,
        [&](int bloc) {
            base = bloc << kBlocShift;
            slots = table->blocs[bloc]->slots;
        },
        [&](int first, int count) {
            for (int k = first; k < first + count; ++k) {
                few.surface[few.count] = base | k;
                few.slot[few.count] = &slots[k];
                if (++few.count == most) return true;
            }
            return false;
        });
}

// Whether the ray looks at surface s at all: not the surface it ignores,
// and not one the host's filter refuses. The filter is asked every time.
inline bool surface_considered(int s, const RayView &ray) {
    if (s == ray.ignored_surface) return false;
    return !(ray.filter && ray.filter(s, ray.user_data) == 0);
}

// The record behind a slot value, built on first need; null when the
// surface is degenerate.
inline const SurfaceRecord *record_in_slot(int s, void *slot, Octree *octree) {
    if (slot == nullptr) slot = get_surface_record(s, octree);
    if (reinterpret_cast<uintptr_t>(slot) == kSlotDegenerate) return nullptr;
    return static_cast<const SurfaceRecord *>(slot);
}

// The record of a candidate surface after the ignore, filter and
// degeneracy tests, or null when the surface is passed over.
inline const SurfaceRecord *candidate_record(int s, void *slot, const RayView &ray) {
    if (!surface_considered(s, ray)) return nullptr;
    return record_in_slot(s, slot, ray.octree);
}

// Whether the ray meets the record's plane at a distance t in [lower,
// upper], and then whether the point P at t lies in its triangle: together
// the test of one triangle (hit_triangle), apart where a leaf's planes are
// tested first (visit_few_surfaces). The comparisons are written so that a
// NaN anywhere rejects the candidate. The packed layout's pre-filter
// (packed_window, trace/packed_leaf.h) bounds the rounding of exactly these
// steps: a few units in the last place of each sum's terms; a change here
// that rounds worse must widen its margins.
//
// Neither test has a branch: in a leaf of triangles in no order, whether a
// plane's distance falls in the window, and whether the point lies inside,
// follow no pattern, and branches on them were mispredicted often. A plane
// parallel to the ray (denom 0, both faces hit alike; no other parallelism
// tolerance) gives a quotient that is not finite, or 0 / 0, and is refused
// by the first comparison.
inline bool plane_in_window(const SurfaceRecord *r, const RayView &ray, double lower,
                            double upper, double &t) {
    const double *n = r->normal;
    double denom = n[0] * ray.direction[0] + n[1] * ray.direction[1] + n[2] * ray.direction[2];
    t = -(n[0] * ray.origin[0] + n[1] * ray.origin[1] + n[2] * ray.origin[2] + r->offset) / denom;
    return (denom != 0.0) & (t >= lower) & (t <= upper);
}

inline bool inside_triangle(const SurfaceRecord *r, const RayView &ray, double t, double P[3]) {
    for (int a = 0; a < 3; ++a) P[a] = ray.origin[a] + t * ray.direction[a];
    // The edge functions are stored shifted by -0.5, so 0 <= weight <= 1 is
    // one absolute-value test, with a tolerance of 1e-6 on every edge.
    double d = r->edge_u[0] * P[0] + r->edge_u[1] * P[1] + r->edge_u[2] * P[2] + r->edge_u_const;
    double e = r->edge_v[0] * P[0] + r->edge_v[1] * P[1] + r->edge_v[2] * P[2] + r->edge_v_const;
    return (std::fabs(d) <= 0.500001) & (std::fabs(e) <= 0.500001) & (d + e <= 1e-6);
}

inline bool hit_triangle(const SurfaceRecord *r, const RayView &ray, double lower, double upper,
                         double &t, double P[3]) {
    return plane_in_window(r, ray, lower, upper, t) && inside_triangle(r, ray, t, P);
}

// Fills the hit fields of a record whose origin already holds the hit point
// on surface s of `octree`.
inline void complete_hit_record(Ray *rec, int s, Octree *octree) {
    auto *r = static_cast<const SurfaceRecord *>(get_surface_record(s, octree));
    rec->ignored_surface = s;
    rec->hit_surface = s;
    const double *P = rec->origin;
    double u =
        r->edge_u[0] * P[0] + r->edge_u[1] * P[1] + r->edge_u[2] * P[2] + r->edge_u_const + 0.5;
    double v =
        r->edge_v[0] * P[0] + r->edge_v[1] * P[1] + r->edge_v[2] * P[2] + r->edge_v_const + 0.5;
    rec->hit_barycentric[0] = u;
    rec->hit_barycentric[1] = v;
    rec->hit_barycentric[2] = 1.0 - u - v;
    for (int a = 0; a < 3; ++a) rec->hit_normal[a] = r->normal[a];
}

}  // namespace kelp
