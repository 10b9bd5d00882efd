// The three leaf tests of the walk: nearest hit, first obstacle, collecting.
#pragma once

#include "trace/triangle_hit.h"

namespace kelp {

inline RayView view_of(const Ray *ray) {
    RayView v;
    for (int a = 0; a < 3; ++a) {
        v.origin[a] = ray->origin[a];
        v.direction[a] = ray->direction[a];
    }
    v.ignored_surface = ray->ignored_surface;
    v.octree = ray->octree;
    v.filter = ray->octree->scene.surface_filter;
    v.user_data = ray->octree->scene.user_data;
    return v;
}

// A hit may lie slightly beyond the leaf's far wall, by a millionth of the
// leaf's extent along the ray, so that a hit exactly on a wall between two
// leaves is found from the first one.
inline double window_upper(double t_enter, double t_exit, double limit) {
    return (t_exit < limit ? t_exit : limit) + 1e-6 * (t_exit - t_enter);
}

// Nearest hit in the leaf, written into `result`; with no result record the
// first accepted surface answers.
struct NearestHitTest {
    Ray *ray;
    Ray *result;
    RayView view;
    const SurfaceTable *table;

    double end() const { return ray->max_distance; }

    int test(const uint16_t *list, double t_enter, double t_exit) {
        if (t_enter > ray->max_distance) return ray->hits;
        double upper = window_upper(t_enter, t_exit, ray->max_distance);
        if (list[0] == kWordEnd) return -1;
        prefetch_listed_records(list, table);
        int hit = -1;
        double hit_t = 0.0;
        bool stop = for_each_listed_surface(list, table, [&](int s, void *slot) {
            const SurfaceRecord *r = candidate_record(s, slot, view);
            if (!r) return false;
            double t, P[3];
            if (!hit_triangle(r, view, t_enter, upper, t, P)) return false;
            ray->hits = 1;
            if (!result) return true;
            // Not above upper: a later surface at the same distance wins.
            upper = t;
            hit = s;
            hit_t = t;
            return false;
        });
        if (stop) return 1;
        if (hit < 0) return -1;
        result->hit_distance = hit_t;
        result->hit_surface = hit;
        for (int a = 0; a < 3; ++a) result->origin[a] = view.origin[a] + hit_t * view.direction[a];
        complete_hit_record(result, hit, result->octree);
        ray->hits = 1;
        return 1;
    }
};

// Any surface up to `distance` ends the trace.
struct FirstObstacleTest {
    Ray *ray;
    double distance;
    RayView view;
    const SurfaceTable *table;

    // ray->hits is 0 until an obstacle ends the trace.
    double end() const { return distance; }

    int test(const uint16_t *list, double t_enter, double t_exit) {
        if (t_enter > distance) return 0;
        double upper = window_upper(t_enter, t_exit, distance);
        if (list[0] == kWordEnd) return -1;
        prefetch_listed_records(list, table);
        bool found = for_each_listed_surface(list, table, [&](int s, void *slot) {
            const SurfaceRecord *r = candidate_record(s, slot, view);
            if (!r) return false;
            double t, P[3];
            return hit_triangle(r, view, t_enter, upper, t, P);
        });
        if (!found) return -1;
        ray->hits = 1;
        return 1;
    }
};

// Collects the surfaces along the ray into the host's slots, nearest first,
// as the host's classify callback decides.
struct CollectingTest {
    Ray *ray;
    Ray *slots;
    int n;
    KeLP_classify_fn classify;
    RayView view;
    const SurfaceTable *table;

    // Moves exactly the fields a hit carries from one slot to another.
    static void move_hit(Ray &to, const Ray &from) {
        for (int a = 0; a < 3; ++a) {
            to.origin[a] = from.origin[a];
            to.hit_normal[a] = from.hit_normal[a];
            to.hit_barycentric[a] = from.hit_barycentric[a];
        }
        to.hit_distance = from.hit_distance;
        to.hit_surface = from.hit_surface;
        to.ignored_surface = from.ignored_surface;
        to.hits = from.hits;
    }

    // A hit on the wall between two leaves that both list the surface passes
    // both leaves' windows; the crossing was already settled by the first.
    bool already_settled(int s, double t) const {
        for (int j = ray->hits - 1; j >= 0 && slots[j].hit_distance >= t; --j)
            if (slots[j].hit_surface == s && slots[j].hit_distance == t) return true;
        return false;
    }

    double end() const { return ray->max_distance; }

    int test(const uint16_t *list, double t_enter, double t_exit) {
        if (t_enter > ray->max_distance) return ray->hits;
        double upper = window_upper(t_enter, t_exit, ray->max_distance);
        if (list[0] == kWordEnd) return -1;
        bool accepted = false;
        for_each_listed_surface(list, table, [&](int s, void *slot) {
            const SurfaceRecord *r = candidate_record(s, slot, view);
            if (!r) return false;
            double t, P[3];
            if (!hit_triangle(r, view, t_enter, upper, t, P)) return false;
            const Ray &last = slots[n - 1];
            if (last.hit_surface != -1 && t > last.hit_distance)
                return false;  // row full of nearer hits
            if (already_settled(s, t)) return false;

            Ray candidate{};
            for (int a = 0; a < 3; ++a) candidate.origin[a] = P[a];
            candidate.hit_distance = t;
            candidate.octree = view.octree;
            complete_hit_record(&candidate, s, view.octree);
            int verdict = classify(&candidate);
            if (verdict == 2) return false;
            if (verdict == 0) upper = t;
            candidate.hits = verdict == 0 ? 1 : 0;

            // Insert in order of distance; a later equal hit goes first.
            int j = n - 1;
            for (; j > ray->hits; --j) {
                const Ray &below = slots[j - 1];
                if (below.hit_surface == -1) continue;
                if (below.hit_distance < t) break;
                move_hit(slots[j], below);
            }
            move_hit(slots[j], candidate);
            accepted = true;
            return false;
        });
        if (!accepted) return -1;

        int count = ray->hits;
        bool stopped = false;
        while (count < n && slots[count].hit_surface != -1) {
            ++count;
            if (slots[count - 1].hits == 1) {
                stopped = true;
                break;
            }
        }
        ray->hits = count;
        if (count == n) return n;
        return stopped ? count : -1;
    }
};

}  // namespace kelp
