// The three leaf tests of the walk: nearest hit, first obstacle, collecting.
//
// Each test is three steps, so that the surfaces of a leaf can be offered to
// it by the default layout (every listed surface, in list order) or by the
// packed layout (only the surfaces its pre-filter keeps, still in list order):
//   open(list, t_enter, t_exit)  the leaf's window [lower, upper]; returns
//                                kTestSurfaces, or the answer for a leaf
//                                whose surfaces are not looked at
//   visit_at(s, record, t)       one surface that passed candidate_record
//                                and whose plane the ray meets at t in the
//                                window (visit_surface tests the plane);
//                                true stops the leaf
//   close(stopped)               the answer after the surfaces
#pragma once

#include "trace/triangle_hit.h"

namespace kelp {

// open(): go on with the leaf's surfaces.
constexpr int kTestSurfaces = -2;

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

// What a leaf test does with each record before it tests the surfaces:
// every record it has is asked for from memory, since records lie in
// first-use order and testing a leaf would otherwise be a chain of cache
// misses. For a test that builds the record of every surface it is
// offered and asks the host nothing else in between (builds_every_record),
// the missing ones are built now, in list order as the test would build
// them, the host asked for the vertices of up to kRecordBatch of them back
// to back: its reads then overlap, where each would otherwise wait behind
// the tests of the surfaces before it (a host whose triangles lie in
// random order misses the cache on most of them).
constexpr int kRecordBatch = 8;
class RecordBatch {
  public:
    template <class Test>
    explicit RecordBatch(const Test &test)
        : octree_(test.view.octree),
          ignored_(test.view.ignored_surface),
          builds_(test.builds_every_record()) {}

    void prepare(int s, void *slot) {
        if (slot) {
            __builtin_prefetch(slot);
        } else if (builds_ && s != ignored_) {
            surface_[count_++] = s;
            if (count_ == kRecordBatch) build();
        }
    }

    // The records still queued.
    void build() {
        const KeLP_vertex_fn vertex_fn = octree_->scene.vertex_fn;
        void *const user_data = octree_->scene.user_data;
        for (int i = 0; i < count_; ++i)
            vertex_fn(surface_[i], user_data, v_[i][0], v_[i][1], v_[i][2]);
        for (int i = 0; i < count_; ++i) get_surface_record(surface_[i], v_[i], octree_);
        count_ = 0;
    }

  private:
    Octree *const octree_;
    const int ignored_;
    const bool builds_;
    int count_ = 0;
    int surface_[kRecordBatch];
    double v_[kRecordBatch][3][3];
};

template <class Test>
inline void prepare_listed_records(const Test &test, const uint16_t *list) {
    RecordBatch batch(test);
    for_each_listed_surface(list, test.table, [&](int s, void *slot) {
        batch.prepare(s, slot);
        return false;
    });
    batch.build();
}

// Offers surface s, with record r, to a test: its visit_at where the ray
// meets the surface's plane in the test's window.
template <class Test>
inline bool visit_surface(Test &test, int s, const SurfaceRecord *r) {
    double t;
    return plane_in_window(r, test.view, test.lower, test.upper, t) && test.visit_at(s, r, t);
}

// Every listed surface in list order, as the default layout tests them.
// Returns whether the test stopped the leaf.
template <class Test>
inline bool visit_listed_surfaces(Test &test, const uint16_t *list) {
    return for_each_listed_surface(list, test.table, [&](int s, void *slot) {
        const SurfaceRecord *r = candidate_record(s, slot, test.view);
        return r && visit_surface(test, s, r);
    });
}

// The same for a small leaf whose surfaces read_few_surfaces has read (the
// packed layout's small leaves): every record prepared first, as
// prepare_listed_records prepares them. Then, without a host filter, the
// planes of the surfaces that have a record are tested first, all of them
// and without a branch, and only the surfaces whose plane the ray meets in
// the window are visited further, in list order, as are the surfaces
// without a record, whose records are built at their turn (a test may stop
// before it). Whether a plane's distance falls in a leaf's window often
// follows no pattern, where the triangles lie in no order; tested one by
// one with the rest, it was a branch mispredicted often. The answers are
// the same: a window only narrows as a leaf is visited (by hits, at their
// distance), so a plane in the narrowed window was in the first one.
template <class Test>
inline bool visit_few_surfaces(Test &test, const FewSurfaces &few) {
    RecordBatch batch(test);
    for (int i = 0; i < few.count; ++i) batch.prepare(few.surface[i], *few.slot[i]);
    batch.build();
    if (test.view.filter) {
        // The host's filter hears of each surface at its turn.
        for (int i = 0; i < few.count; ++i) {
            const int s = few.surface[i];
            const SurfaceRecord *r = candidate_record(s, *few.slot[i], test.view);
            if (r && visit_surface(test, s, r)) return true;
        }
        return false;
    }
    static_assert(kFewSurfaces <= 32, "one bit a surface");
    const SurfaceRecord *record[kFewSurfaces];
    double t[kFewSurfaces];
    uint32_t in_window = 0, unbuilt = 0;
    for (int i = 0; i < few.count; ++i) {
        void *const slot = *few.slot[i];
        if (few.surface[i] == test.view.ignored_surface) continue;
        if (!slot) {
            unbuilt |= uint32_t(1) << i;
            continue;
        }
        if (reinterpret_cast<uintptr_t>(slot) == kSlotDegenerate) continue;
        record[i] = static_cast<const SurfaceRecord *>(slot);
        in_window |= uint32_t(plane_in_window(record[i], test.view, test.lower, test.upper, t[i]))
                     << i;
    }
    for (uint32_t m = in_window | unbuilt; m; m &= m - 1) {
        const int i = __builtin_ctz(m);
        const int s = few.surface[i];
        if (unbuilt >> i & 1) {
            const SurfaceRecord *r = record_in_slot(s, *few.slot[i], test.view.octree);
            if (r && visit_surface(test, s, r)) return true;
        } else if (t[i] <= test.upper && test.visit_at(s, record[i], t[i])) {
            return true;
        }
    }
    return false;
}

// Nearest hit in the leaf, written into `result`; with no result record the
// first accepted surface answers.
struct NearestHitTest {
    Ray *ray;
    Ray *result;
    RayView view;
    const SurfaceTable *table;
    double lower = 0.0, upper = 0.0;  // the leaf's window; upper narrows with each hit
    int hit = -1;
    double hit_t = 0.0;

    double end() const { return ray->max_distance; }

    int open(const uint16_t *list, double t_enter, double t_exit) {
        if (t_enter > ray->max_distance) return ray->hits;
        lower = t_enter;
        upper = window_upper(t_enter, t_exit, ray->max_distance);
        if (list[0] == kWordEnd) return -1;
        hit = -1;
        hit_t = 0.0;
        return kTestSurfaces;
    }

    bool visit_at(int s, const SurfaceRecord *r, double t) {
        double P[3];
        if (!inside_triangle(r, view, t, P)) return false;
        ray->hits = 1;
        if (!result) return true;
        // Not above upper: a later surface at the same distance wins.
        upper = t;
        hit = s;
        hit_t = t;
        return false;
    }

    int close(bool stopped) {
        if (stopped) return 1;
        if (hit < 0) return -1;
        result->hit_distance = hit_t;
        result->hit_surface = hit;
        for (int a = 0; a < 3; ++a) result->origin[a] = view.origin[a] + hit_t * view.direction[a];
        complete_hit_record(result, hit, result->octree);
        ray->hits = 1;
        return 1;
    }

    int test(const uint16_t *list, double t_enter, double t_exit) {
        int r = open(list, t_enter, t_exit);
        if (r != kTestSurfaces) return r;
        prepare_listed_records(*this, list);
        return close(visit_listed_surfaces(*this, list));
    }

    // With a result record no hit stops the leaf: every considered surface
    // is visited, and without a filter every listed one but the ignored.
    bool builds_every_record() const { return result && !view.filter; }
};

// Any surface up to `distance` ends the trace.
struct FirstObstacleTest {
    Ray *ray;
    double distance;
    RayView view;
    const SurfaceTable *table;
    double lower = 0.0, upper = 0.0;

    // ray->hits is 0 until an obstacle ends the trace.
    double end() const { return distance; }

    int open(const uint16_t *list, double t_enter, double t_exit) {
        if (t_enter > distance) return 0;
        lower = t_enter;
        upper = window_upper(t_enter, t_exit, distance);
        if (list[0] == kWordEnd) return -1;
        return kTestSurfaces;
    }

    bool visit_at(int, const SurfaceRecord *r, double t) {
        double P[3];
        return inside_triangle(r, view, t, P);
    }

    int close(bool stopped) {
        if (!stopped) return -1;
        ray->hits = 1;
        return 1;
    }

    // The first hit stops the leaf.
    bool builds_every_record() const { return false; }

    int test(const uint16_t *list, double t_enter, double t_exit) {
        int r = open(list, t_enter, t_exit);
        if (r != kTestSurfaces) return r;
        prepare_listed_records(*this, list);
        return close(visit_listed_surfaces(*this, list));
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
    double lower = 0.0, upper = 0.0;
    bool accepted = false;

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

    int open(const uint16_t *list, double t_enter, double t_exit) {
        if (t_enter > ray->max_distance) return ray->hits;
        lower = t_enter;
        upper = window_upper(t_enter, t_exit, ray->max_distance);
        if (list[0] == kWordEnd) return -1;
        accepted = false;
        return kTestSurfaces;
    }

    bool visit_at(int s, const SurfaceRecord *r, double t) {
        double P[3];
        if (!inside_triangle(r, view, t, P)) return false;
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
    }

    // The host's classify callback hears of hits between the builds.
    bool builds_every_record() const { return false; }

    int close(bool) {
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

    int test(const uint16_t *list, double t_enter, double t_exit) {
        int r = open(list, t_enter, t_exit);
        if (r != kTestSurfaces) return r;
        return close(visit_listed_surfaces(*this, list));
    }
};

}  // namespace kelp
