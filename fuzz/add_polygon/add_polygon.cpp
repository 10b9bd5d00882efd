// Fuzz target for KeLP_add_polygon.
//
// Input: one byte of flags, then the vertices.
//   bit 0 set:   each vertex is three raw doubles (24 bytes), NaN and
//                infinities included;
//   bit 0 clear: each coordinate is a signed byte / 4, which gives repeated
//                points, collinear runs and touching edges;
//   bit 1 set:   (byte coordinates) only x and y are read, z is 0;
//   bit 2 set:   (byte coordinates) each vertex is instead one byte
//                naming one of the first 8 points, so that references
//                repeat;
//   bit 3 set:   (byte coordinates, x and y only) the points lie in the
//                tilted plane z = 0.3 x + 0.7 y instead, where collinear
//                points stay so only up to rounding.
// Whatever the input, the call ends with 0, 1 or 2, and with 0 exactly when
// fewer than three points are left once repeats are dropped (a point equal
// to the one before it, points at the end equal to the first); emits at
// most distinct - 2 facets (one for a triangle), each made of the polygon's
// own vertices; and leaves the bounding box exactly over the facets' finite
// coordinates.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KeLP.h"
#include "frame/octree.h"

namespace {

using Point = std::array<double, 3>;

struct Seen {
    const std::vector<double *> *own;
    std::vector<std::array<const double *, 3>> facets;
};

void record(const double *p0, const double *p1, const double *p2, int, void *context) {
    static_cast<Seen *>(context)->facets.push_back({p0, p1, p2});
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "add_polygon: %s\n", what);
    std::abort();
}

bool same_point(const double *p, const double *q) {
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

// Points left when each point equal to the one before it, and each point
// at the end equal to the first, is dropped.
int distinct_points(const std::vector<double *> &refs) {
    std::vector<const double *> kept;
    for (size_t i = 0; i < refs.size(); ++i)
        if (i == 0 || !same_point(refs[i], refs[i - 1])) kept.push_back(refs[i]);
    while (kept.size() > 1 && same_point(kept.back(), kept.front())) kept.pop_back();
    return int(kept.size());
}

bool is_own(const std::vector<double *> &own, const double *p) {
    for (const double *q : own)
        if (q == p) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const uint8_t *in = data + 1;
    size_t left = size - 1;

    std::vector<Point> points;
    std::vector<double *> refs;
    if (flags & 1) {
        for (; left >= 24; in += 24, left -= 24) {
            Point p;
            std::memcpy(p.data(), in, 24);
            points.push_back(p);
        }
        for (Point &p : points) refs.push_back(p.data());
    } else if (flags & 4) {
        points.resize(8);
        for (int i = 0; i < 8; ++i)
            for (int a = 0; a < 3; ++a) points[i][a] = double(((i >> a) & 1) * (i % 3));
        for (; left >= 1; ++in, --left) refs.push_back(points[*in & 7].data());
    } else {
        const size_t per = (flags & 2) ? 2 : 3;
        for (; left >= per; in += per, left -= per) {
            Point p = {0, 0, 0};
            for (size_t a = 0; a < per; ++a) p[a] = int8_t(in[a]) / 4.0;
            if ((flags & 10) == 10) p[2] = 0.3 * p[0] + 0.7 * p[1];
            points.push_back(p);
        }
        for (Point &p : points) refs.push_back(p.data());
    }
    // Loop removal and the ear test are quadratic: keep single runs short.
    if (refs.size() > 4000) refs.resize(4000);
    const int count = int(refs.size());

    Octree *octree = KeLP_initialize_octree();
    Seen seen{&refs, {}};
    KeLP_set_facet_callback(&record, &seen, octree);
    int result = KeLP_add_polygon(count, refs.data(), 3, octree);

    const int distinct = distinct_points(refs);
    if (count < 3) {
        if (result != 0 || !seen.facets.empty()) fail("a polygon below 3 vertices did something");
    } else if (count == 3) {
        if (result != 1 || seen.facets.size() != 1) fail("a triangle is not one facet");
    } else if (distinct < 3) {
        if (result != 0 || !seen.facets.empty()) fail("fewer than 3 distinct points did something");
    } else if (distinct == 3) {
        if (result != 1 || seen.facets.size() != 1) fail("3 distinct points are not one facet");
    } else {
        if (result != 1 && result != 2) fail("result out of range");
        if (seen.facets.size() > size_t(distinct - 2)) fail("more facets than distinct - 2");
        if (result == 2 && seen.facets.empty()) fail("a complete cut without a last facet");
    }
    for (const auto &f : seen.facets)
        for (const double *p : f)
            if (!is_own(refs, p)) fail("facet vertex not from the polygon");

    for (int a = 0; a < 3; ++a) {
        bool any = false;
        double lo = 1e10, hi = -1e10;
        for (const auto &f : seen.facets)
            for (const double *p : f) {
                if (!(std::fabs(p[a]) <= 1e100))
                    continue;  // NaN, infinities and beyond 1e100 stay out
                if (!any || p[a] < lo) lo = p[a];
                if (!any || p[a] > hi) hi = p[a];
                any = true;
            }
        if (octree->scene.bbox_min[a] != lo || octree->scene.bbox_max[a] != hi)
            fail("bounding box is wrong");
    }
    KeLP_free(octree);
    return 0;
}
