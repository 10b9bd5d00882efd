/*
 * Answers a ray by testing the records of all the scene's triangles and sorting what it meets by
 * distance. The two expect functions search a slack beyond the asked distance, so that a hit just
 * past the end can mark the answer ambiguous. The slack starts at 0 and the soft start off, so
 * both are set before any answer is asked for.
 */
#include "brute_force.h"

#include <algorithm>
#include <cmath>

#include "frame/arena.h"
#include "trace/triangle_hit.h"

namespace trace_fuzz {

// A record's index is its surface number, so a null record keeps its place and is skipped in
// hits(). The scene is held by reference and must outlive this object.
BruteForce::BruteForce(const FuzzScene &scene) : scene_(scene), arena_(kelp::arena_create()) {
    for (const Triangle &t : scene.triangles)
        records_.push_back(kelp::build_surface_record(t.p[0], t.p[1], t.p[2], arena_));
}

BruteForce::~BruteForce() { kelp::arena_release(arena_); }

std::vector<BruteHit> BruteForce::hits(const OracleRay &ray, double upper) const {
    kelp::RayView view{};
    for (int a = 0; a < 3; ++a) {
        view.origin[a] = ray.origin[a];
        view.direction[a] = ray.direction[a];
    }
    std::vector<BruteHit> found;
    for (int s = 0; s < static_cast<int>(records_.size()); ++s) {
        const kelp::SurfaceRecord *r = records_[static_cast<size_t>(s)];
        if (!r || s == ray.ignored || !scene_.passes(s)) continue;
        double t, P[3];
        if (!kelp::hit_triangle(r, view, ray.lower, upper, t, P)) continue;
        // u, v and 1 - u - v are the barycentric weights at P: 0.2 and 0.3 leave 0.5, so the
        // stored weight is 0.2.
        double u =
            r->edge_u[0] * P[0] + r->edge_u[1] * P[1] + r->edge_u[2] * P[2] + r->edge_u_const + 0.5;
        double v =
            r->edge_v[0] * P[0] + r->edge_v[1] * P[1] + r->edge_v[2] * P[2] + r->edge_v_const + 0.5;
        found.push_back({s, t, std::min({u, v, 1.0 - u - v}), off_triangle(s, P)});
    }
    // Being stable, the sort leaves hits at equal t in surface order.
    std::stable_sort(found.begin(), found.end(),
                     [](const BruteHit &a, const BruteHit &b) { return a.t < b.t; });
    return found;
}

bool BruteForce::off_triangle(int s, const double P[3]) const {
    const Triangle &tri = scene_.triangles[static_cast<size_t>(s)];
    for (int a = 0; a < 3; ++a) {
        const double lo = std::min({tri.p[0][a], tri.p[1][a], tri.p[2][a]});
        const double hi = std::max({tri.p[0][a], tri.p[1][a], tri.p[2][a]});
        if (P[a] < lo - slack_ || P[a] > hi + slack_) return true;
    }
    return false;
}

bool BruteForce::below_start(const OracleRay &ray) const {
    if (!soft_start_) return false;
    OracleRay from_origin = ray;
    from_origin.lower = 0;
    // Searches from 0 up to the old lower bound; with a bound of 0.01, a hit at 0.004 counts and
    // one at exactly 0.01 does not.
    for (const BruteHit &h : hits(from_origin, ray.lower))
        if (h.t < ray.lower) return true;
    return false;
}

bool BruteForce::tie(const BruteHit &a, const BruteHit &b) const {
    if (std::fabs(a.t - b.t) <= slack_ + 1e-9 * std::fabs(a.t)) return true;
    // Faces in one plane meet the ray at one distance but for rounding,
    // which grows as the ray turns into the plane.
    const kelp::SurfaceRecord *ra = record(a.surface), *rb = record(b.surface);
    double dot = ra->normal[0] * rb->normal[0] + ra->normal[1] * rb->normal[1] +
                 ra->normal[2] * rb->normal[2];
    // The absolute values let a face match its copy wound the other way, whose normal and offset
    // both change sign.
    return std::fabs(std::fabs(dot) - 1.0) < 1e-9 &&
           std::fabs(std::fabs(ra->offset) - std::fabs(rb->offset)) <=
               1e-9 * (1 + std::fabs(ra->offset));
}

Expected expect_nearest(const BruteForce &bf, const OracleRay &ray, double max_distance) {
    Expected e;
    e.ambiguous = bf.below_start(ray);
    std::vector<BruteHit> all = bf.hits(ray, max_distance + bf.slack());
    if (all.empty()) return e;
    const BruteHit &first = all.front();
    // With max_distance 10 and slack 0.002, a first hit at 10.001 gives no hit and one at 9.999
    // gives a hit, both ambiguous.
    e.hit = first.t <= max_distance;
    e.nearest = first;
    e.ambiguous = e.ambiguous || bf.graze(first) || first.t > max_distance - bf.slack() ||
                  (all.size() > 1 && bf.tie(first, all[1]));
    return e;
}

Expected expect_obstacle(const BruteForce &bf, const OracleRay &ray, double distance) {
    Expected e;
    bool solid = false, edge = false;
    for (const BruteHit &h : bf.hits(ray, distance + bf.slack())) {
        if (h.t <= distance) e.hit = true;
        // Ties play no part here, since it does not matter which surface blocks the ray.
        if (bf.graze(h) || h.t > distance - bf.slack())
            edge = true;
        else
            solid = true;
    }
    // One obstacle clear of every tolerance settles the answer.
    e.ambiguous = !solid && (edge || bf.below_start(ray));
    return e;
}

}  // namespace trace_fuzz
