// Which of a node's eight children a surface's triangle may touch.
#pragma once

#include "frame/octree.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kelp {

namespace classify_detail {

constexpr double kEps = 1e-6;
// A node's centre is its parent's plus or minus a half edge, rounded at each
// of up to 30 levels, while the walk places the same walls from the grid's
// corner: the two differ by up to 30 half-units of the coordinates' size.
// Far from 0 that outgrows kEps of a small node, so the margin grows with
// it there (and only there: near 0 it stays kEps exactly).
constexpr double kCentreRounding = 32.0 / 9007199254740992.0;  // 32 * 2^-53
// Beyond this margin coordinates cannot place a surface in a child.
constexpr double kWidestMargin = 0.25;

// The margin of the tests, in the node's own units: kEps, or the rounding
// of the node's centre far from 0.
inline double margin_for(const double centre[3], double half) {
    double far = centre[0] < 0 ? -centre[0] : centre[0];
    for (int a = 1; a < 3; ++a) {
        const double c = centre[a] < 0 ? -centre[a] : centre[a];
        if (c > far) far = c;
    }
    const double rounding = kCentreRounding * (far + half) / half;
    return rounding > kEps ? rounding : kEps;
}

}  // namespace classify_detail

// A node's cube as the classification reads it: its centre, the factor
// that maps the cube to [-0.999999, 0.999999] (its children to the
// octants; far from 0, to the cube shrunk by the wider margin) and the
// margin. Every surface of a split shares it, so a split works it out once.
struct OctantFrame {
    double centre[3];
    double scale;
    double margin;
};

inline OctantFrame octant_frame(const double centre[3], double half) {
    const double margin = classify_detail::margin_for(centre, half);
    const double inner = margin == classify_detail::kEps ? 0.999999 : 1.0 - margin;
    return {{centre[0], centre[1], centre[2]}, inner / half, margin};
}

namespace classify_detail {

// The triangle with normalised vertices p (vertices v as the host gave
// them) when the vertices are not all in one octant: `above` and `below`
// hold the axes on which all three lie above +margin, or below -margin.
int classify_straddling(int s, const double v[3][3], const double p[3][3], int above, int below,
                        double margin, Octree *octree);

}  // namespace classify_detail

// 8-bit mask of the children (bit 0 x, bit 1 y, bit 2 z; set = upper half)
// of the cube `frame` that surface s, whose vertices v the caller has just
// asked vertex_fn for, may touch; 0 when it touches none. Conservative: a
// child left out does not touch the triangle. Builds the surface's record,
// from v, only when the vertices leave a child undecided.
//
// The test in one octant comes first and without branches: it answers most
// surfaces of a deep node, and which surfaces it answers follows no pattern
// a branch predictor could learn in a scene listed in random order.
inline int classify_vertices(int s, const double v[3][3], const OctantFrame &frame,
                             Octree *octree) {
    // Coordinates that round by a quarter of the node cannot place the
    // surface in a child: it goes to every one.
    if (frame.margin > classify_detail::kWidestMargin) return 0xFF;
    const double margin = frame.margin;
    double p[3][3];
    int above = 0, below = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // x and y two at a time: the same operations, rounded alike, as below.
    const __m128d centre = _mm_loadu_pd(frame.centre), scale = _mm_set1_pd(frame.scale);
    const __m128d eps = _mm_set1_pd(margin), minus_eps = _mm_set1_pd(-margin);
    __m128d up = _mm_castsi128_pd(_mm_set1_epi32(-1)), down = up;
    for (int i = 0; i < 3; ++i) {
        __m128d q = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(v[i]), centre), scale);
        _mm_storeu_pd(p[i], q);
        p[i][2] = (v[i][2] - frame.centre[2]) * frame.scale;
        up = _mm_and_pd(up, _mm_cmpgt_pd(q, eps));  // false for NaN, as > is
        down = _mm_and_pd(down, _mm_cmplt_pd(q, minus_eps));
    }
    above = _mm_movemask_pd(up);
    below = _mm_movemask_pd(down);
    above |= int((p[0][2] > margin) & (p[1][2] > margin) & (p[2][2] > margin)) << 2;
    below |= int((p[0][2] < -margin) & (p[1][2] < -margin) & (p[2][2] < -margin)) << 2;
#else
    for (int i = 0; i < 3; ++i)
        for (int a = 0; a < 3; ++a) p[i][a] = (v[i][a] - frame.centre[a]) * frame.scale;
    for (int a = 0; a < 3; ++a) {
        above |= int((p[0][a] > margin) & (p[1][a] > margin) & (p[2][a] > margin)) << a;
        below |= int((p[0][a] < -margin) & (p[1][a] < -margin) & (p[2][a] < -margin)) << a;
    }
#endif
    if ((above | below) == 7) return 1 << above;
    return classify_detail::classify_straddling(s, v, p, above, below, frame.margin, octree);
}

// The same for the cube (centre, half), asking vertex_fn for the vertices.
int classify_surface(int s, const double centre[3], double half, Octree *octree);

}  // namespace kelp
