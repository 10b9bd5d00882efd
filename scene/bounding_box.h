// The octree's bounding box and the one rule by which surfaces and facets
// widen it.
#pragma once

#include <cmath>

namespace kelp {

// The box of an octree that has seen no coordinate yet: lower ends above
// upper ends on every axis.
constexpr double kEmptyBoxMin = 1e10;
constexpr double kEmptyBoxMax = -1e10;

// Coordinates beyond this magnitude are treated like NaN: the grid's own
// arithmetic (the product of three extents) must stay finite, and such a
// triangle's squared lengths would overflow in its record anyway.
constexpr double kMaxCoordinate = 1e100;

// Whether a coordinate may enter the box, and its triangle be intersected.
// A NaN, an infinity or a coordinate beyond kMaxCoordinate is left out, so
// that one bad vertex cannot make an axis unusable for the grid.
inline bool admitted_coordinate(double c) { return std::fabs(c) <= kMaxCoordinate; }

// Widens one axis over c. An empty axis (lo > hi) starts afresh at c:
// widening the sentinels instead would keep 1e10 as the lower end of
// geometry that lies wholly beyond 1e10 (and -1e10 likewise).
inline void widen_axis(double &lo, double &hi, double c) {
    if (!admitted_coordinate(c)) return;
    if (lo > hi) {
        lo = hi = c;
        return;
    }
    if (c < lo) lo = c;
    if (c > hi) hi = c;
}

// Widens every axis of the box over the point p.
inline void widen_box(double lo[3], double hi[3], const double *p) {
    for (int a = 0; a < 3; ++a) widen_axis(lo[a], hi[a], p[a]);
}

inline void empty_box(double lo[3], double hi[3]) {
    for (int a = 0; a < 3; ++a) {
        lo[a] = kEmptyBoxMin;
        hi[a] = kEmptyBoxMax;
    }
}

}  // namespace kelp
