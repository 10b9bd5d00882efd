// The sorting of a triangle into a node's octants written out step by step,
// plainly, as the oracle of the library's own classification: vertices
// normalised to the cube, one-sided axes, vertices inside children, the
// plane, then the edge lines of the three projections.
#pragma once

#include <cmath>

#include "frame/octree.h"
#include "scene/surface_record.h"
#include "scene/surface_table.h"

namespace classify_reference {

inline constexpr double kEps = 1e-6;

// Children on the lower side of each axis (bit clear), and on the upper side.
inline constexpr int kLowerHalf[3] = {0x55, 0x33, 0x0F};
inline constexpr int kUpperHalf[3] = {0xAA, 0xCC, 0xF0};

// The two children that differ only in bit u and have bit a = qa, bit b = qb.
inline int child_pair(int u, int a, bool qa, int b, bool qb) {
    int base = (qa ? 1 << a : 0) | (qb ? 1 << b : 0);
    return (1 << base) | (1 << (base | (1 << u)));
}

// The mask of the triangle v (surface s) in the cube (centre, half); the
// record, when needed, through get_surface_record as the library reads it.
inline int reference_classify(int s, const double v[3][3], const double centre[3], double half,
                              Octree *octree) {
    // The node's cube maps to [-0.999999, 0.999999], its children to octants.
    double k = 0.999999 / half;
    double p[3][3];
    for (int i = 0; i < 3; ++i)
        for (int a = 0; a < 3; ++a) p[i][a] = (v[i][a] - centre[a]) * k;

    int decided = 0, touched = 0;
    int above_bits = 0, one_sided = 0;
    for (int a = 0; a < 3; ++a) {
        bool above = p[0][a] > kEps && p[1][a] > kEps && p[2][a] > kEps;
        bool below = p[0][a] < -kEps && p[1][a] < -kEps && p[2][a] < -kEps;
        if (above) {
            above_bits |= 1 << a;
            decided |= kLowerHalf[a];
        } else if (below) {
            decided |= kUpperHalf[a];
        }
        if (above || below) ++one_sided;
    }
    // The common case in a deep node: the triangle lies in one octant.
    if (one_sided == 3) return 1 << above_bits;

    for (int i = 0; i < 3; ++i) {
        bool inside = true;
        int child = 0;
        for (int a = 0; a < 3; ++a) {
            double q = std::fabs(p[i][a]);
            if (!(q <= 1 && q > kEps)) inside = false;
            if (p[i][a] > kEps) child |= 1 << a;
        }
        if (inside) {
            touched |= 1 << child;
            decided |= 1 << child;
        }
    }
    if (decided == 0xFF) return touched;

    // Plane test: children wholly on the cube centre's side of the plane.
    void *slot = kelp::get_surface_record(s, octree);
    if (slot == reinterpret_cast<void *>(kelp::kSlotDegenerate)) return 0;
    const double *n = static_cast<const kelp::SurfaceRecord *>(slot)->normal;
    double sc = -(n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2]);
    if (std::fabs(sc) > kEps) {
        int sigma = 0;
        if (sc > kEps) {
            for (int a = 0; a < 3; ++a)
                if (n[a] > 0) sigma |= 1 << a;
        } else {
            sc = -sc;
            for (int a = 0; a < 3; ++a)
                if (n[a] < 0) sigma |= 1 << a;
        }
        double an[3] = {std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])};
        decided |= 1 << sigma;
        for (int a = 0; a < 3; ++a)
            if (sc - an[a] > kEps) decided |= 1 << (sigma ^ (1 << a));
        static const int kPairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
        for (const auto &pr : kPairs)
            if (sc - an[pr[0]] - an[pr[1]] > kEps)
                decided |= 1 << (sigma ^ (1 << pr[0]) ^ (1 << pr[1]));
        if (decided == 0xFF) return touched;
    }

    // Edge tests in the projections on the three coordinate planes.
    double edge[3][3];
    for (int a = 0; a < 3; ++a) {
        edge[0][a] = p[2][a] - p[1][a];
        edge[1][a] = p[0][a] - p[2][a];
        edge[2][a] = p[1][a] - p[0][a];
    }
    static const int kPlane[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    for (int u = 0; u < 3; ++u) {
        int a = kPlane[u][0], b = kPlane[u][1];
        for (int j = 0; j < 3; ++j) {
            const double *start = p[(j + 1) % 3];
            const double *opposite = p[j];
            double A = edge[j][b], B = -edge[j][a];
            double D = -A * start[a] - B * start[b];
            if (A * opposite[a] + B * opposite[b] + D > 0) {
                A = -A;
                B = -B;
                D = -D;
            }
            if (!(D > kEps)) continue;
            double aA = std::fabs(A), aB = std::fabs(B);
            if (D - aA - aB > 0) return 0;  // the whole cube projects outside
            bool qa = A > 0, qb = B > 0;
            decided |= child_pair(u, a, qa, b, qb);
            if (D - aA > 0) decided |= child_pair(u, a, !qa, b, qb);
            if (D - aB > 0) decided |= child_pair(u, a, qa, b, !qb);
            if (decided == 0xFF) return touched;
        }
    }
    return (~decided & 0xFF) | touched;
}

}  // namespace classify_reference
