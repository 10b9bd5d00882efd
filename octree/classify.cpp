#include "octree/classify.h"

#include <cmath>
#include <cstdint>

#include "scene/surface_record.h"
#include "scene/surface_table.h"

namespace kelp {
namespace classify_detail {
namespace {

// Children on the lower side of each axis (bit clear), and on the upper side.
constexpr int kLowerHalf[3] = {0x55, 0x33, 0x0F};
constexpr int kUpperHalf[3] = {0xAA, 0xCC, 0xF0};

// 1 for true, 0 for false, as an int mask: -bit(c) & x keeps x when c.
inline int bit(bool c) { return static_cast<int>(c); }

// The two children that differ only in bit u and have bit a = qa, bit b = qb
// (each 0 or 1).
constexpr int child_pair(int u, int a, int qa, int b, int qb) {
    int base = qa << a | qb << b;
    return (1 << base) | (1 << (base | (1 << u)));
}

// The projections of the edge test: along axis u onto axes a and b.
constexpr int kPlane[3][2] = {{1, 2}, {2, 0}, {0, 1}};

// The children an edge line of projection u decides, by the side the line
// faces on a and on b (bits 0 and 1) and whether it passes beyond the next
// pair along a and along b too (bits 2 and 3): a table, since the line's
// own tests are what varies from triangle to triangle.
struct LineChildren {
    unsigned char of[3][16];
};
constexpr LineChildren make_line_children() {
    LineChildren t{};
    for (int u = 0; u < 3; ++u) {
        const int a = kPlane[u][0], b = kPlane[u][1];
        for (int k = 0; k < 16; ++k) {
            const int qa = k & 1, qb = (k >> 1) & 1;
            int pairs = child_pair(u, a, qa, b, qb);
            if (k & 4) pairs |= child_pair(u, a, qa ^ 1, b, qb);
            if (k & 8) pairs |= child_pair(u, a, qa, b, qb ^ 1);
            t.of[u][k] = static_cast<unsigned char>(pairs);
        }
    }
    return t;
}
constexpr LineChildren kLineChildren = make_line_children();

// The plane test, then the edge lines of the three projections, for a
// triangle with normalised vertices p and unit normal n, from the children
// decided and touched so far. Which triangles reach it follows no pattern,
// so its steps run without branches, all evaluated (but for one early
// return once the plane test has decided every child), and the answer is
// the one of a test that stops at its first decisive step. Once every child
// is decided the answer is `touched`, whatever comes after; an edge line
// with the whole cube beyond it makes it 0 unless every child was decided
// before that line.
inline int plane_and_edge_tests(const double n[3], const double p[3][3], int decided, int touched,
                                double margin) {
    const double sc = -(n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2]);
    const double sc_abs = std::fabs(sc);
    // sigma: the child that lies from the centre straight away from the
    // plane, along n's signs when the centre is on the side n points to
    // (sc > 0), against them otherwise. -1 and 1 turn n exactly.
    const double away = sc > margin ? -1.0 : 1.0;
    int sigma = 0;
    for (int a = 0; a < 3; ++a) sigma |= bit(away * n[a] < 0) << a;
    const double an[3] = {std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])};
    int beside = 1 << sigma;
    for (int a = 0; a < 3; ++a) beside |= -bit(sc_abs - an[a] > margin) & 1 << (sigma ^ (1 << a));
    constexpr int kPairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
    for (const auto &pr : kPairs)
        beside |= -bit(sc_abs - an[pr[0]] - an[pr[1]] > margin) &
                  1 << (sigma ^ (1 << pr[0]) ^ (1 << pr[1]));
    decided |= -bit(sc_abs > margin) & beside;  // false for NaN, as > is
    // With every child decided no line can change the answer. Side by side
    // the branch pays on the meshes: the plane settles the rest of a
    // straddling triangle there often enough.
    if (decided == 0xFF) return touched;

    double edge[3][3];
    for (int a = 0; a < 3; ++a) {
        edge[0][a] = p[2][a] - p[1][a];
        edge[1][a] = p[0][a] - p[2][a];
        edge[2][a] = p[1][a] - p[0][a];
    }
    int outside = 0;
    for (int u = 0; u < 3; ++u) {
        const int a = kPlane[u][0], b = kPlane[u][1];
        for (int j = 0; j < 3; ++j) {
            const double *start = p[(j + 1) % 3];
            const double *opposite = p[j];
            const double A = edge[j][b], B = -edge[j][a];
            const double D0 = -A * start[a] - B * start[b];
            // The line's sign turned so that the opposite vertex is on its
            // non-positive side: A, B and D negated together.
            const double sign = A * opposite[a] + B * opposite[b] + D0 > 0 ? -1.0 : 1.0;
            const double D = sign * D0;
            const int qa = bit(sign * A > 0), qb = bit(sign * B > 0);
            const double aA = std::fabs(A), aB = std::fabs(B);
            const int line = -bit(D > margin);
            outside |= line & -bit(D - aA - aB > 0) & -bit(decided != 0xFF);
            const int k = qa | qb << 1 | bit(D - aA > 0) << 2 | bit(D - aB > 0) << 3;
            decided |= line & kLineChildren.of[u][k];
        }
    }
    return ~outside & ((~decided & 0xFF) | touched);
}

}  // namespace

int classify_straddling(int s, const double v[3][3], const double p[3][3], int above, int below,
                        double margin, Octree *octree) {
    int decided = 0, touched = 0;
    for (int a = 0; a < 3; ++a) {
        if (above & (1 << a)) decided |= kLowerHalf[a];
        if (below & (1 << a)) decided |= kUpperHalf[a];
    }

    // Which vertices lie inside a child follows no pattern either.
#if defined(__SSE2__) || defined(_M_X64)
    const __m128d eps = _mm_set1_pd(margin), one = _mm_set1_pd(1.0);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
    for (int i = 0; i < 3; ++i) {
        const __m128d xy = _mm_loadu_pd(p[i]);
        const __m128d q = _mm_and_pd(xy, magnitude);
        // false for NaN, as <= and > are
        const int in_xy = _mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(q, one), _mm_cmpgt_pd(q, eps)));
        const double qz = std::fabs(p[i][2]);
        const int inside = bit(in_xy == 3) & bit(qz <= 1) & bit(qz > margin);
        const int child = _mm_movemask_pd(_mm_cmpgt_pd(xy, eps)) | bit(p[i][2] > margin) << 2;
        touched |= -inside & 1 << child;
    }
#else
    for (int i = 0; i < 3; ++i) {
        int inside = 1, child = 0;
        for (int a = 0; a < 3; ++a) {
            const double q = std::fabs(p[i][a]);
            inside &= bit(q <= 1) & bit(q > margin);  // false for NaN
            child |= bit(p[i][a] > margin) << a;
        }
        touched |= -inside & 1 << child;
    }
#endif
    decided |= touched;
    if (decided == 0xFF) return touched;

    // Plane test: children wholly on the cube centre's side of the plane.
    void *slot = get_surface_record(s, v, octree);
    if (slot == reinterpret_cast<void *>(kSlotDegenerate)) return 0;
    const double *n = static_cast<const SurfaceRecord *>(slot)->normal;
    return plane_and_edge_tests(n, p, decided, touched, margin);
}

}  // namespace classify_detail

int classify_surface(int s, const double centre[3], double half, Octree *octree) {
    double v[3][3];
    octree->scene.vertex_fn(s, octree->scene.user_data, v[0], v[1], v[2]);
    return classify_vertices(s, v, octant_frame(centre, half), octree);
}

}  // namespace kelp
