// Records the facets that a fresh octree hands to its facet callback, in
// order, for the length of a test.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "KeLP.h"
#include "frame/octree.h"

namespace kelp_test {

struct Facet {
    std::array<const double *, 3> p;
    int tag;
};

class FacetRecorder {
  public:
    FacetRecorder() : octree_(KeLP_initialize_octree()) {
        KeLP_set_facet_callback(&record, this, octree_);
    }
    ~FacetRecorder() { KeLP_free(octree_); }
    FacetRecorder(const FacetRecorder &) = delete;
    FacetRecorder &operator=(const FacetRecorder &) = delete;

    Octree *octree() const { return octree_; }
    const std::vector<Facet> &facets() const { return facets_; }
    void clear() { facets_.clear(); }

  private:
    static void record(const double *p0, const double *p1, const double *p2, int tag, void *self) {
        static_cast<FacetRecorder *>(self)->facets_.push_back({{p0, p1, p2}, tag});
    }

    Octree *octree_;
    std::vector<Facet> facets_;
};

// The box that the facets should have made from the initial empty one: the
// extent of their coordinates of magnitude up to 1e100, axis by axis;
// (1e10, -1e10) for an
// axis without any.
inline void expected_box(const std::vector<Facet> &facets, double lo[3], double hi[3]) {
    for (int a = 0; a < 3; ++a) {
        bool any = false;
        lo[a] = 1e10;
        hi[a] = -1e10;
        for (const Facet &f : facets)
            for (const double *p : f.p) {
                // NaN, infinities and magnitudes beyond 1e100 stay out.
                if (!(std::fabs(p[a]) <= 1e100)) continue;
                if (!any || p[a] < lo[a]) lo[a] = p[a];
                if (!any || p[a] > hi[a]) hi[a] = p[a];
                any = true;
            }
    }
}

}  // namespace kelp_test
