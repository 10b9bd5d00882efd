// What the cut of a simple polygon must be, wherever it lies: facets of its
// own vertices, all wound alike, none flat, inside it, covering it exactly
// once.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "facet_recorder.h"
#include "random_polygons.h"

namespace kelp_test {

using Corners = std::array<int, 3>;  // indices into the polygon's points

inline std::array<double, 3> sub3(const double *a, const double *b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

inline std::array<double, 3> cross3(std::array<double, 3> a, std::array<double, 3> b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Even-odd rule; p must not lie on the boundary.
inline bool inside_polygon(const std::vector<P2> &poly, P2 p) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const P2 &a = poly[i], &b = poly[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            in = !in;
    }
    return in;
}

// The points of `order` that the ring keeps: a point equal to the one before
// it, and points at the end equal to the first, are repeats.
inline std::vector<int> without_repeats(const std::vector<int> &order) {
    std::vector<int> kept;
    for (size_t i = 0; i < order.size(); ++i)
        if (i == 0 || order[i] != order[i - 1]) kept.push_back(order[i]);
    while (kept.size() > 1 && kept.back() == kept.front()) kept.pop_back();
    return kept;
}

// The facets are wound counter-clockwise around the polygon's normal, which
// opposes the cross product at its first corner that is not flat (counting
// from the corner at its second point): against the order of its points
// when that corner is convex. Returns +1 when the facets turn
// counter-clockwise in the polygon's own coordinates (x, y), -1 when they
// turn clockwise.
inline double expected_winding(const std::vector<P2> &poly, const std::vector<int> &ring) {
    const size_t n = ring.size();
    for (size_t i = 1; i <= n; ++i) {
        double c = cross2(poly[ring[i - 1]], poly[ring[i % n]], poly[ring[(i + 1) % n]]);
        if (c != 0) return c > 0 ? -1 : 1;
    }
    return 0;
}

// Cuts `poly` (a simple polygon in its plane), listed in the order of
// `order` (indices into poly, repeats allowed), placed in 3-D by `plane`,
// and checks the cut. `cut` receives the facets as indices into poly.
inline void cut_simple_polygon(const std::vector<P2> &poly, const std::vector<int> &order,
                               const Plane &plane, std::vector<Corners> *cut) {
    const int n = int(order.size());
    std::vector<std::array<double, 3>> points(n);
    std::vector<double *> refs(n);
    std::map<const double *, int> index_of;
    for (int i = 0; i < n; ++i) {
        points[i] = plane.place(poly[order[i]]);
        refs[i] = points[i].data();
        index_of[refs[i]] = order[i];
    }
    FacetRecorder rec;
    ASSERT_EQ(KeLP_add_polygon(n, refs.data(), 5, rec.octree()), 2);
    const std::vector<Facet> &facets = rec.facets();
    const std::vector<int> ring = without_repeats(order);
    ASSERT_LE(facets.size(), ring.size() - 2);

    const double winding = expected_winding(poly, ring);
    const double expected_area = std::fabs(signed_area(poly)) * plane.scale * plane.scale;
    double area = 0;
    cut->clear();
    for (size_t f = 0; f < facets.size(); ++f) {
        SCOPED_TRACE("facet " + std::to_string(f));
        Corners corners;
        P2 centre = {0, 0};
        for (int k = 0; k < 3; ++k) {
            auto at = index_of.find(facets[f].p[k]);
            ASSERT_TRUE(at != index_of.end()) << "not one of the caller's vertices";
            corners[k] = at->second;
            centre.x += poly[at->second].x / 3;
            centre.y += poly[at->second].y / 3;
        }
        EXPECT_EQ(facets[f].tag, 5);
        const auto &p = facets[f].p;
        auto c = cross3(sub3(p[1], p[0]), sub3(p[2], p[0]));
        double along =
            (c[0] * plane.normal[0] + c[1] * plane.normal[1] + c[2] * plane.normal[2]) / 2;
        // A flat facet, were one emitted, would get either sign from the
        // rounding of its placement.
        EXPECT_GT(along * winding, 0) << "wound the wrong way, or flat";
        EXPECT_TRUE(inside_polygon(poly, centre)) << "outside the polygon";
        area += std::fabs(along);
        cut->push_back(corners);
    }
    EXPECT_NEAR(area, expected_area, 1e-9 * expected_area) << "the facets do not cover it once";

    double lo[3], hi[3];
    expected_box(facets, lo, hi);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(rec.octree()->scene.bbox_min[a], lo[a]);
        EXPECT_EQ(rec.octree()->scene.bbox_max[a], hi[a]);
    }
}

// The plane z = 0, with the polygon's own coordinates.
inline Plane flat_plane() {
    Plane pl;
    pl.origin = {0, 0, 0};
    pl.e1 = {1, 0, 0};
    pl.e2 = {0, 1, 0};
    pl.normal = {0, 0, 1};
    pl.scale = 1;
    return pl;
}

inline std::vector<int> in_order(size_t n) {
    std::vector<int> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = int(i);
    return order;
}

}  // namespace kelp_test
