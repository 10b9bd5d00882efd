// Random simple polygons in the plane, and their placement in 3-D.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <set>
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

// Reverses the path between crossing edges until none crosses (each move
// shortens the polygon, so this ends when the points are in general
// position; `moves` bounds it for points that are not). True when no two
// edges cross.
inline bool untangle(std::vector<P2> &poly, int moves = 100000) {
    const int n = int(poly.size());
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < n; ++i)
            for (int j = i + 2; j < n; ++j) {
                if (i == 0 && j == n - 1) continue;
                if (segments_cross(poly[i], poly[i + 1], poly[j], poly[(j + 1) % n])) {
                    if (--moves < 0) return false;
                    std::reverse(poly.begin() + i + 1, poly.begin() + j + 1);
                    changed = true;
                }
            }
    }
    return true;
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
    untangle(poly);
    return poly;
}

// A simple polygon of small integer coordinates with runs of collinear
// vertices, as map outlines and scanned contours have them: an untangled
// walk through distinct grid points, and then, on each edge, each grid point
// that lies on it with probability `keep` percent. The runs are exactly
// collinear in the plane; placed in a tilted plane they are so only up to
// rounding.
inline std::vector<P2> grid_walk_polygon(std::mt19937_64 &rng, int n, int keep) {
    std::uniform_int_distribution<int> coordinate(-12, 12);
    std::vector<P2> corners(n);
    for (;;) {
        std::set<std::pair<int, int>> used;
        for (P2 &c : corners) {
            std::pair<int, int> g;
            do g = {coordinate(rng), coordinate(rng)};
            while (!used.insert(g).second);
            c = {double(g.first), double(g.second)};
        }
        if (untangle(corners) && clearly_simple(corners, 0.5, 1e-6)) break;
    }
    std::vector<P2> poly;
    for (int i = 0; i < n; ++i) {
        P2 a = corners[i], b = corners[(i + 1) % n];
        int dx = int(b.x - a.x), dy = int(b.y - a.y);
        int steps = std::gcd(std::abs(dx), std::abs(dy));
        poly.push_back(a);
        for (int k = 1; k < steps; ++k)
            if (int(rng() % 100) < keep)
                poly.push_back({a.x + k * dx / steps, a.y + k * dy / steps});
    }
    return poly;
}

// The outline of a random polyomino of `cells` unit squares, without holes
// and without squares meeting only at a corner: a footprint with walls
// along the axes, in counter-clockwise order. Each unit point along a wall
// stays a vertex with probability `keep` percent.
inline std::vector<P2> footprint_polygon(std::mt19937_64 &rng, int cells, int keep) {
    using Point = std::pair<int, int>;
    for (;;) {
        std::set<Point> squares = {{0, 0}};
        while (int(squares.size()) < cells) {
            auto at = squares.begin();
            std::advance(at, rng() % squares.size());
            int k = int(rng() % 4);
            squares.insert({at->first + (k == 0) - (k == 1), at->second + (k == 2) - (k == 3)});
        }
        // Each square's sides counter-clockwise; a side two squares share
        // runs both ways and cancels.
        std::set<std::pair<Point, Point>> sides;
        for (const Point &q : squares) {
            const int x = q.first, y = q.second;
            const Point c[4] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
            for (int i = 0; i < 4; ++i) {
                std::pair<Point, Point> side = {c[i], c[(i + 1) % 4]};
                if (!sides.erase({side.second, side.first})) sides.insert(side);
            }
        }
        std::map<Point, Point> next;
        bool pinched = false;
        for (const auto &side : sides) pinched |= !next.emplace(side.first, side.second).second;
        if (pinched) continue;
        std::vector<P2> outline;
        const Point start = sides.begin()->first;
        Point at = start;
        do {
            outline.push_back({double(at.first), double(at.second)});
            at = next[at];
        } while (at != start);
        if (outline.size() != sides.size()) continue;  // a hole: more than one loop
        std::vector<P2> poly;
        const size_t m = outline.size();
        for (size_t i = 0; i < m; ++i) {
            bool flat = cross2(outline[(i + m - 1) % m], outline[i], outline[(i + 1) % m]) == 0;
            if (!flat || int(rng() % 100) < keep) poly.push_back(outline[i]);
        }
        return poly;
    }
}

// The indices of a ring's points as real data often lists them: each point
// repeated with probability `percent` percent (again and again), and half
// the rings closed by repeating the first point at the end.
inline std::vector<int> with_repeats(std::mt19937_64 &rng, int n, int percent) {
    std::vector<int> order;
    for (int i = 0; i < n; ++i) {
        order.push_back(i);
        while (int(rng() % 100) < percent) order.push_back(i);
    }
    if (rng() & 1) order.push_back(0);
    return order;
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
