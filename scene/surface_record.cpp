// Building the intersection record of a surface on first need.
#include "scene/surface_record.h"

#include <cmath>
#include <initializer_list>

#include "scene/bounding_box.h"
#include "scene/surface_table.h"

namespace kelp {

namespace {

// Builds surface s's record from its vertices v into its slot, or marks the
// slot degenerate; returns the slot's new value.
void *store_record(int s, const double v[3][3], Octree *octree) {
    SurfaceRecord *r = build_surface_record(v[0], v[1], v[2], octree->record_arena);
    surface_bloc(octree, s)->written = 1;
    void *&slot = surface_slot(octree, s);
    slot = r ? static_cast<void *>(r) : reinterpret_cast<void *>(kSlotDegenerate);
    return slot;
}

}  // namespace

void *get_surface_record(int s, Octree *octree) {
    void *&slot = surface_slot(octree, s);
    if (slot) return slot;
    double v[3][3];
    octree->scene.vertex_fn(s, octree->scene.user_data, v[0], v[1], v[2]);
    return store_record(s, v, octree);
}

void *get_surface_record(int s, const double v[3][3], Octree *octree) {
    void *&slot = surface_slot(octree, s);
    return slot ? slot : store_record(s, v, octree);
}

SurfaceRecord *build_surface_record(const double p0[3], const double p1[3], const double p2[3],
                                    Arena *arena) {
    for (const double *p : {p0, p1, p2})
        for (int k = 0; k < 3; ++k)
            if (!admitted_coordinate(p[k])) return nullptr;
    double a[3], b[3], c[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = p1[k] - p2[k];
        b[k] = p2[k] - p0[k];
        c[k] = p0[k] - p1[k];
    }
    // Symmetric form of 3 * ((p1 - p0) x (p2 - p0)).
    double n[3];
    n[0] = (c[2] - a[2]) * b[1] + (a[2] - b[2]) * c[1] + (b[2] - c[2]) * a[1];
    n[1] = (b[0] - c[0]) * a[2] + (c[0] - a[0]) * b[2] + (a[0] - b[0]) * c[2];
    n[2] = (b[1] - c[1]) * a[0] + (a[1] - b[1]) * c[0] + (c[1] - a[1]) * b[0];
    double len = std::sqrt(n[2] * n[2] + n[1] * n[1] + n[0] * n[0]);
    // Written so that NaN fails, and an overflowed (infinite) length too:
    // coordinates near 1e154 would otherwise give a NaN normal.
    if (!(len >= 1e-40) || !std::isfinite(len)) return nullptr;
    auto same = [](const double *u, const double *v) {
        return u[0] == v[0] && u[1] == v[1] && u[2] == v[2];
    };
    if (same(p0, p1) || same(p0, p2) || same(p2, p1)) return nullptr;

    // Built in locals first: a triangle rejected below takes nothing from the arena.
    const double inv = 1.0 / len;
    const double normal[3] = {n[0] * inv, n[1] * inv, n[2] * inv};
    double offset = 0;
    offset -= normal[0] * p0[0];
    offset -= normal[1] * p0[1];
    offset -= normal[2] * p0[2];

    double ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
    int k = (ax > ay && ax > az) ? 0 : (ay >= ax && ay > az) ? 1 : 2;
    int i = (k + 1) % 3, j = (i + 1) % 3;

    double d = b[j] * a[i] - a[j] * b[i];
    // A nearly collinear triangle can pass the length test while d rounds to
    // 0; its edge functions would be infinite or NaN and NaN passes every
    // range test, so such a triangle is degenerate.
    if (d == 0.0) return nullptr;
    double w = 1.0 / d;
    double ai = a[i] * w, aj = a[j] * w, bi = b[i] * w, bj = b[j] * w;
    const double u_const = p2[j] * ai - aj * p2[i] - 0.5;
    const double v_const = p2[j] * bi - bj * p2[i] - 0.5;

    // Every value of the record finite, or the triangle is degenerate: x - x
    // is 0 for a finite x and NaN otherwise. (The record's other values are
    // 0 and the negations of these.) One sum of the values in registers
    // costs less than reading back a record just written to check it.
    const double not_finite = (normal[0] - normal[0]) + (normal[1] - normal[1]) +
                              (normal[2] - normal[2]) + (offset - offset) + (ai - ai) +
                              (aj - aj) + (bi - bi) + (bj - bj) + (u_const - u_const) +
                              (v_const - v_const);
    if (!(not_finite == 0.0)) return nullptr;

    static_assert(sizeof(SurfaceRecord) == 12 * sizeof(double), "record is twelve doubles");
    auto *out = static_cast<SurfaceRecord *>(arena_alloc(sizeof(SurfaceRecord), arena));
    for (int m = 0; m < 3; ++m) out->normal[m] = normal[m];
    out->offset = offset;
    out->edge_u[k] = 0;
    out->edge_u[i] = aj;
    out->edge_u[j] = -ai;
    out->edge_u_const = u_const;
    out->edge_v[k] = 0;
    out->edge_v[i] = bj;
    out->edge_v[j] = -bi;
    out->edge_v_const = v_const;
    return out;
}

}  // namespace kelp
