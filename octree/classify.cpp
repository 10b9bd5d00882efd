/*
 * Finds which of a cube's eight children a triangle may touch when its vertices do not share one
 * octant. The tests run from cheap to dear: sides on which all vertices lie, children holding a
 * vertex, the plane from the surface record, then the triangle's edges in three projections. Work
 * stops once every child is settled, and a child still open at the end counts as touched.
 */
#include "octree/classify.h"

#include <cmath>

#include "scene/surface_record.h"
#include "scene/surface_table.h"

namespace kelp {
namespace classify_detail {
namespace {

// Children on the lower side of each axis (bit clear), and on the upper side.
constexpr int kLowerHalf[3] = {0x55, 0x33, 0x0F};
constexpr int kUpperHalf[3] = {0xAA, 0xCC, 0xF0};

// The two children that differ only in bit u and have bit a = qa, bit b = qb.
inline int child_pair(int u, int a, bool qa, int b, bool qb) {
    // With u = 0, a = 1 set and b = 2 clear, base is 2 and the mask 0x0C, children 2 and 3.
    int base = (qa ? 1 << a : 0) | (qb ? 1 << b : 0);
    return (1 << base) | (1 << (base | (1 << u)));
}

}  // namespace

int classify_straddling(int s, const double v[3][3], const double p[3][3], int above, int below,
                        double margin, Octree *octree) {
    // A child in `decided` is settled either way; `touched` keeps those settled because a vertex
    // lies in them.
    int decided = 0, touched = 0;
    for (int a = 0; a < 3; ++a) {
        if (above & (1 << a)) decided |= kLowerHalf[a];
        if (below & (1 << a)) decided |= kUpperHalf[a];
    }

    for (int i = 0; i < 3; ++i) {
        bool inside = true;
        int child = 0;
        for (int a = 0; a < 3; ++a) {
            double q = std::fabs(p[i][a]);
            // Negated so that a NaN coordinate fails; a vertex within margin of a dividing plane
            // is left out too, as rounding could put it in either child.
            if (!(q <= 1 && q > margin)) inside = false;
            if (p[i][a] > margin) child |= 1 << a;
        }
        if (inside) {
            touched |= 1 << child;
            decided |= 1 << child;
        }
    }
    if (decided == 0xFF) return touched;

    // Plane test: children wholly on the cube centre's side of the plane.
    void *slot = get_surface_record(s, v, octree);
    if (slot == reinterpret_cast<void *>(kSlotDegenerate)) return 0;
    const double *n = static_cast<const SurfaceRecord *>(slot)->normal;
    // The plane's value at the cube's centre, the origin here; its sign tells the centre's side.
    double sc = -(n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2]);
    if (std::fabs(sc) > margin) {
        int sigma = 0;
        if (sc > margin) {
            for (int a = 0; a < 3; ++a)
                if (n[a] > 0) sigma |= 1 << a;
        } else {
            sc = -sc;
            for (int a = 0; a < 3; ++a)
                if (n[a] < 0) sigma |= 1 << a;
        }
        double an[3] = {std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])};
        // Child sigma lies where the normal only adds to sc, so it needs no test. With n = (0.6,
        // 0, 0.8) and sc = 0.7, sigma is 5, and children 4, 6 and 7 follow, leaving 0 to 3 open.
        decided |= 1 << sigma;
        for (int a = 0; a < 3; ++a)
            if (sc - an[a] > margin) decided |= 1 << (sigma ^ (1 << a));
        static const int kPairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
        for (const auto &pr : kPairs)
            if (sc - an[pr[0]] - an[pr[1]] > margin)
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
            // Turns the line so that the triangle is on its negative side; D is then positive when
            // the centre projects outside.
            if (A * opposite[a] + B * opposite[b] + D > 0) {
                A = -A;
                B = -B;
                D = -D;
            }
            if (!(D > margin)) continue;
            double aA = std::fabs(A), aB = std::fabs(B);
            if (D - aA - aB > 0) return 0;  // the whole cube projects outside
            bool qa = A > 0, qb = B > 0;
            decided |= child_pair(u, a, qa, b, qb);
            // Crossing to the other half of axis a can lower the line's value by at most aA, so a
            // positive remainder clears that pair as well.
            if (D - aA > 0) decided |= child_pair(u, a, !qa, b, qb);
            if (D - aB > 0) decided |= child_pair(u, a, qa, b, !qb);
            if (decided == 0xFF) return touched;
        }
    }
    return (~decided & 0xFF) | touched;
}

}  // namespace classify_detail

int classify_surface(int s, const double centre[3], double half, Octree *octree) {
    double v[3][3];
    octree->scene.vertex_fn(s, octree->scene.user_data, v[0], v[1], v[2]);
    return classify_vertices(s, v, octant_frame(centre, half), octree);
}

}  // namespace kelp
