// Random host scenes, octrees over them, and a brute-force reference that
// applies the trace calls' acceptance rules to every triangle.
#pragma once

#include "host_scene.h"
#include "streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "KeLP.h"
#include "frame/arena.h"
#include "frame/octree.h"
#include "scene/surface_record.h"

namespace kelp_test {

struct OctreeOptions {
    int threshold = 0;   // 0: automatic
    int max_depth = 0;   // 0: default
    int size_limit = 0;  // 0: no limit
    bool memory_saving = false;
    unsigned seed = 1;
    KeLP_surface_filter_fn filter = nullptr;
};

inline Octree *make_octree(HostScene &scene, const OctreeOptions &opt = {}) {
    Octree *o = KeLP_initialize_octree();
    if (opt.threshold) KeLP_set_surface_threshold(opt.threshold, o);
    if (opt.max_depth) KeLP_set_max_depth(opt.max_depth, o);
    KeLP_set_parameters(opt.size_limit, 0, o);
    if (opt.memory_saving) KeLPMEMORY_set(o);
    scene.declare(o, opt.filter);
    std::srand(opt.seed);
    KeLP_lock_octree(o);
    return o;
}

inline Ray make_ray(Octree *o, const double origin[3], const double dir[3],
                    double max_distance = 1e20, int ignored = -1) {
    Ray r{};
    for (int a = 0; a < 3; ++a) r.origin[a] = origin[a];
    KeLP_set_ray_direction(&r, dir[0], dir[1], dir[2]);
    r.max_distance = max_distance;
    r.ignored_surface = ignored;
    r.octree = o;
    r.cell_state = -1;
    return r;
}

// Brute-force reference over every triangle, with the same acceptance rules
// as the trace calls (tolerances included) but no octree.
class Reference {
  public:
    explicit Reference(const HostScene &scene) : arena_(kelp::arena_create()) {
        for (const Triangle &t : scene.triangles)
            records_.push_back(
                kelp::build_surface_record(t[0].data(), t[1].data(), t[2].data(), arena_));
    }
    ~Reference() { kelp::arena_release(arena_); }
    Reference(const Reference &) = delete;
    Reference &operator=(const Reference &) = delete;

    struct Hit {
        int surface;
        double t;
    };

    // Whether surface s is met at a distance in [lower, upper].
    bool meets(int s, const double o[3], const double d[3], double lower, double upper,
               double &t) const {
        const kelp::SurfaceRecord *r = records_[static_cast<size_t>(s)];
        if (!r) return false;
        double denom = r->normal[0] * d[0] + r->normal[1] * d[1] + r->normal[2] * d[2];
        if (denom == 0.0) return false;
        t = -(r->normal[0] * o[0] + r->normal[1] * o[1] + r->normal[2] * o[2] + r->offset) / denom;
        if (!(t >= lower && t <= upper)) return false;
        double P[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
        double D =
            r->edge_u[0] * P[0] + r->edge_u[1] * P[1] + r->edge_u[2] * P[2] + r->edge_u_const;
        double E =
            r->edge_v[0] * P[0] + r->edge_v[1] * P[1] + r->edge_v[2] * P[2] + r->edge_v_const;
        return std::fabs(D) <= 0.500001 && std::fabs(E) <= 0.500001 && D + E <= 1e-6;
    }

    // All hits in [lower, upper], nearest first.
    std::vector<Hit> all_hits(const double o[3], const double d[3], double lower, double upper,
                              int ignored) const {
        std::vector<Hit> hits;
        for (int s = 0; s < static_cast<int>(records_.size()); ++s) {
            double t;
            if (s != ignored && meets(s, o, d, lower, upper, t)) hits.push_back({s, t});
        }
        std::stable_sort(hits.begin(), hits.end(),
                         [](const Hit &a, const Hit &b) { return a.t < b.t; });
        return hits;
    }

    // Smallest barycentric weight of surface s at distance t along the ray:
    // near 0 the hit grazes an edge and either answer is within tolerance.
    double min_weight(int s, const double o[3], const double d[3], double t) const {
        const kelp::SurfaceRecord *r = records_[static_cast<size_t>(s)];
        if (!r) return 0.0;
        double P[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
        double u =
            r->edge_u[0] * P[0] + r->edge_u[1] * P[1] + r->edge_u[2] * P[2] + r->edge_u_const + 0.5;
        double v =
            r->edge_v[0] * P[0] + r->edge_v[1] * P[1] + r->edge_v[2] * P[2] + r->edge_v_const + 0.5;
        return std::min({u, v, 1.0 - u - v});
    }

    // Whether the hit of surface s at t grazes one of its edges.
    bool grazes(int s, const double o[3], const double d[3], double t) const {
        return std::fabs(min_weight(s, o, d, t)) <= 1e-5;
    }

    bool coplanar(int a, int b) const {
        const kelp::SurfaceRecord *ra = records_[static_cast<size_t>(a)];
        const kelp::SurfaceRecord *rb = records_[static_cast<size_t>(b)];
        if (!ra || !rb) return false;
        double dot = ra->normal[0] * rb->normal[0] + ra->normal[1] * rb->normal[1] +
                     ra->normal[2] * rb->normal[2];
        return std::fabs(std::fabs(dot) - 1.0) < 1e-9 &&
               std::fabs(std::fabs(ra->offset) - std::fabs(rb->offset)) <=
                   1e-9 * (1 + std::fabs(ra->offset));
    }

  private:
    kelp::Arena *arena_;
    std::vector<kelp::SurfaceRecord *> records_;
};

// Random scenes for the oracle tests.
inline double uniform(std::mt19937_64 &rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// Small triangles scattered in a box, some of them long and thin.
inline HostScene random_soup(std::mt19937_64 &rng, int count, const double box[3], double size) {
    HostScene scene;
    for (int i = 0; i < count; ++i) {
        double c[3], p[3][3];
        for (int a = 0; a < 3; ++a) c[a] = uniform(rng, 0, box[a]);
        bool thin = i % 7 == 0;
        for (int v = 0; v < 3; ++v)
            for (int a = 0; a < 3; ++a) p[v][a] = c[a] + uniform(rng, -size, size);
        if (thin) {  // a sliver reaching far along one axis
            int axis = i % 3;
            p[1][axis] = c[axis] + box[axis] * 0.4;
            p[2][axis] = c[axis] + box[axis] * 0.4 + size * 1e-3;
        }
        scene.add(p[0], p[1], p[2]);
    }
    return scene;
}

// A height field of n x n quads, two triangles each, sharing their edges.
inline HostScene terrain(std::mt19937_64 &rng, int n, double extent, double height) {
    std::vector<double> h(static_cast<size_t>((n + 1) * (n + 1)));
    for (double &z : h) z = uniform(rng, 0, height);
    HostScene scene;
    auto at = [&](int i, int j, double p[3]) {
        p[0] = extent * i / n;
        p[1] = extent * j / n;
        p[2] = h[static_cast<size_t>(i * (n + 1) + j)];
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double a[3], b[3], c[3], d[3];
            at(i, j, a);
            at(i + 1, j, b);
            at(i + 1, j + 1, c);
            at(i, j + 1, d);
            scene.add(a, b, c);
            scene.add(a, c, d);
        }
    return scene;
}

}  // namespace kelp_test
