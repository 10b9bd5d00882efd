// The octree under test, with a size limit, and its reference: an octree
// of the same surfaces, mode, threshold and grid, in the default layout,
// that never drops anything. Every query goes to both; their answers must
// be identical to the last bit, because dropping and rebuilding may cost
// time but never change what a ray finds.
#pragma once

#include <cstdint>
#include <string>

#include "KeLP.h"
#include "memory_watch.h"
#include "soak_rays.h"

namespace kelp_soak {

struct PairOptions {
    KeLP_vertex_fn vertex_fn;
    void *user_data;
    int surfaces;
    int size_limit;
    bool memory_saving;
    bool packed_leaves;  // the limited octree's layout; the reference keeps the default one
    unsigned seed;
};

class OctreePair {
  public:
    explicit OctreePair(const PairOptions &options);
    ~OctreePair();
    OctreePair(const OctreePair &) = delete;
    OctreePair &operator=(const OctreePair &) = delete;

    Octree *limited() const { return limited_; }
    Octree *reference() const { return reference_; }
    // Empty when both octrees have the same grid, else what differs.
    std::string grid_difference() const;

    // Runs q on both octrees, the limited one under `watch`. Returns an
    // empty string when they agree, else what differs. `limited_seconds`
    // and `reference_seconds` gain the time spent in each octree's call.
    std::string run(const Query &q, MemoryWatch &watch, double &limited_seconds,
                    double &reference_seconds);

  private:
    Octree *limited_;
    Octree *reference_;
};

}  // namespace kelp_soak
