// The answers of the trace calls found by testing every triangle, with the
// library's own triangle test (its records and its tolerances), so that a
// disagreement points at the walk: at a cell not entered, a surface not
// listed, a window misplaced.
//
// Each answer says whether it hangs on a tolerance, where the walk may
// rightly decide the other way: a hit within a hair of a triangle's edge
// (a graze), two hits at one distance or within the slack a leaf's window
// reaches past its wall (a tie), a hit at the end of the searched distance,
// and a hit whose point lies off its triangle (outside the box of its
// vertices by more than that slack): the record's test accepts it only
// because the point rounds into the triangle, which happens to a ray all but
// in the plane of a long sliver, and the walk never tests the triangle
// there, in a cell it does not reach.
#pragma once

#include <vector>

#include "fuzz_scene.h"
#include "scene/surface_record.h"

namespace trace_fuzz {

struct BruteHit {
    int surface;
    double t;
    double weight;  // the smallest barycentric weight at the hit: about 0 on an edge
    bool off_triangle;  // the point lies outside the box of the triangle's vertices
};

struct OracleRay {
    const double *origin;
    const double *direction;
    double lower;  // the trace's min_distance
    int ignored;
};

class BruteForce {
  public:
    explicit BruteForce(const FuzzScene &scene);
    ~BruteForce();
    BruteForce(const BruteForce &) = delete;
    BruteForce &operator=(const BruteForce &) = delete;

    // The tolerances of one grid: `slack`, the most a leaf's window reaches
    // past its wall (2e-6 of a cell), bounds ties and the end of the search.
    void set_grid(double cell_size) { slack_ = 2e-6 * cell_size; }
    double slack() const { return slack_; }
    // Whether a hit between the origin and min_distance may count (it does
    // when the walk has left its first leaf before min_distance).
    void set_soft_start(bool soft) { soft_start_ = soft; }
    bool below_start(const OracleRay &ray) const;

    // Every surface the ray meets at t in [lower, upper], nearest first,
    // leaving out the ignored surface and those the pure filter refuses.
    std::vector<BruteHit> hits(const OracleRay &ray, double upper) const;

    bool graze(const BruteHit &h) const { return h.weight <= 1e-5 || h.off_triangle; }
    bool tie(const BruteHit &a, const BruteHit &b) const;
    const kelp::SurfaceRecord *record(int s) const { return records_[static_cast<size_t>(s)]; }

  private:
    // Whether P lies outside the box of triangle s's vertices by more than
    // the slack on some axis.
    bool off_triangle(int s, const double P[3]) const;

    const FuzzScene &scene_;
    kelp::Arena *arena_;
    std::vector<kelp::SurfaceRecord *> records_;
    double slack_ = 0;
    bool soft_start_ = false;
};

// What a trace call should answer, and whether that hangs on a tolerance.
struct Expected {
    bool hit = false;
    BruteHit nearest{-1, 0, 0, false};
    bool ambiguous = false;
};

// KeLP_ray_trace within max_distance.
Expected expect_nearest(const BruteForce &bf, const OracleRay &ray, double max_distance);
// KeLP_shadow_trace to `distance` (and KeLP_visibility).
Expected expect_obstacle(const BruteForce &bf, const OracleRay &ray, double distance);

// KeLP_multiray_trace with a classify that answers verdict(surface): the
// surfaces of the counted slots, in order.
struct ExpectedRow {
    std::vector<int> surfaces;
    bool ambiguous = false;
};
template <class Verdict>
ExpectedRow expect_row(const BruteForce &bf, const OracleRay &ray, double max_distance, int n,
                       Verdict verdict) {
    ExpectedRow row;
    row.ambiguous = bf.below_start(ray);
    std::vector<BruteHit> all = bf.hits(ray, max_distance + bf.slack());
    for (size_t i = 0; i < all.size(); ++i) {
        const BruteHit &h = all[i];
        bool beyond = h.t > max_distance;
        if (bf.graze(h) || h.t > max_distance - bf.slack() ||
            (i + 1 < all.size() && bf.tie(h, all[i + 1])))
            row.ambiguous = true;
        if (beyond) break;
        int v = verdict(h.surface);
        if (v == 2) continue;
        row.surfaces.push_back(h.surface);
        if (v == 0 || static_cast<int>(row.surfaces.size()) == n) {
            // The next surface may tie with the last one taken.
            if (i + 1 < all.size() && bf.tie(h, all[i + 1])) row.ambiguous = true;
            break;
        }
    }
    return row;
}

}  // namespace trace_fuzz
