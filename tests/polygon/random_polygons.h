// Random simple polygons in the plane, and their placement in 3-D.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace kelp_test {

struct P2 {
    double x, y;
};

inline double cross2(P2 o, P2 a, P2 b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

inline double signed_area(const std::vector<P2> &poly) {
    double s = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const P2 &a = poly[i], &b = poly[(i + 1) % poly.size()];
        s += a.x * b.y - a.y * b.x;
    }
    return s / 2;
}

inline bool segments_cross(P2 a, P2 b, P2 c, P2 d) {
    double d1 = cross2(a, b, c), d2 = cross2(a, b, d);
    double d3 = cross2(c, d, a), d4 = cross2(c, d, b);
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0));
}

inline double point_segment_distance(P2 p, P2 a, P2 b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

// Simple with room to spare: non-adjacent edges neither cross nor come
// within `gap`, and no corner is within `flat` (as a sine) of a straight
// line, so rounding cannot change the answer of any test on it.
inline bool clearly_simple(const std::vector<P2> &poly, double gap, double flat) {
    size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        P2 a = poly[(i + n - 1) % n], b = poly[i], c = poly[(i + 1) % n];
        double la = std::hypot(b.x - a.x, b.y - a.y), lc = std::hypot(c.x - b.x, c.y - b.y);
        if (la < gap || lc < gap) return false;
        if (std::fabs(cross2(a, b, c)) < flat * la * lc) return false;
    }
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            P2 a = poly[i], b = poly[(i + 1) % n], c = poly[j], d = poly[(j + 1) % n];
            if (segments_cross(a, b, c, d)) return false;
            if (point_segment_distance(a, c, d) < gap || point_segment_distance(b, c, d) < gap ||
                point_segment_distance(c, a, b) < gap || point_segment_distance(d, a, b) < gap)
                return false;
        }
    return true;
}

// Vertices around the origin at increasing angles, no gap as wide as pi.
inline std::vector<P2> star_polygon(std::mt19937_64 &rng, int n) {
    std::uniform_real_distribution<double> gap(0.5, 1.0), radius(0.3, 1.0);
    std::vector<double> angle(n);
    double total = 0;
    for (int i = 0; i < n; ++i) angle[i] = total += gap(rng);
    std::vector<P2> poly(n);
    for (int i = 0; i < n; ++i) {
        double t = 2 * 3.141592653589793 * angle[i] / total, r = radius(rng);
        poly[i] = {r * std::cos(t), r * std::sin(t)};
    }
    return poly;
}

// A closed random walk, untangled by 2-opt moves (reversing the path between
// two crossing edges shortens it, so the untangling ends): a simple polygon
// with reflex corners anywhere.
inline std::vector<P2> walk_polygon(std::mt19937_64 &rng, int n) {
    std::normal_distribution<double> step(0, 1);
    std::vector<P2> d(n);
    P2 mean = {0, 0};
    for (P2 &s : d) {
        s = {step(rng), step(rng)};
        mean.x += s.x / n;
        mean.y += s.y / n;
    }
    std::vector<P2> poly(n);
    P2 at = {0, 0};
    for (int i = 0; i < n; ++i) {
        poly[i] = at;
        at.x += d[i].x - mean.x;
        at.y += d[i].y - mean.y;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < n; ++i)
            for (int j = i + 2; j < n; ++j) {
                if (i == 0 && j == n - 1) continue;
                if (segments_cross(poly[i], poly[i + 1], poly[j], poly[(j + 1) % n])) {
                    std::reverse(poly.begin() + i + 1, poly.begin() + j + 1);
                    changed = true;
                }
            }
    }
    return poly;
}

// A random plane in 3-D: origin, two orthonormal in-plane axes and their
// normal e1 x e2, with a scale.
struct Plane {
    std::array<double, 3> origin, e1, e2, normal;
    double scale;

    std::array<double, 3> place(P2 p) const {
        std::array<double, 3> r;
        for (int a = 0; a < 3; ++a) r[a] = origin[a] + scale * (p.x * e1[a] + p.y * e2[a]);
        return r;
    }
};

inline Plane random_plane(std::mt19937_64 &rng) {
    std::normal_distribution<double> g(0, 1);
    std::uniform_real_distribution<double> off(-10, 10), logscale(-1, 2);
    auto unit = [](std::array<double, 3> v) {
        double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return std::array<double, 3>{v[0] / l, v[1] / l, v[2] / l};
    };
    auto cross = [](std::array<double, 3> a, std::array<double, 3> b) {
        return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                     a[0] * b[1] - a[1] * b[0]};
    };
    Plane pl;
    pl.normal = unit({g(rng), g(rng), g(rng)});
    // Now and then a plane along the axes, where the projection switches its
    // choice of in-plane axis.
    std::uniform_int_distribution<int> pick(0, 5);
    int k = pick(rng);
    if (k < 3) pl.normal = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
    std::array<double, 3> t = std::fabs(pl.normal[0]) < 0.5 ? std::array<double, 3>{1, 0, 0}
                                                            : std::array<double, 3>{0, 1, 0};
    pl.e1 = unit(cross(pl.normal, t));
    pl.e2 = cross(pl.normal, pl.e1);
    pl.origin = {off(rng), off(rng), off(rng)};
    pl.scale = std::pow(10.0, logscale(rng));
    return pl;
}

}  // namespace kelp_test
