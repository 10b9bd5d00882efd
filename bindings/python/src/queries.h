// The four ray queries over rows of plain arrays, spread over the pool's
// octrees. Rows are independent: any split over threads gives the same
// answers.
#ifndef KELP_PYTHON_QUERIES_H
#define KELP_PYTHON_QUERIES_H

#include <cstdint>

#include "batch.h"

namespace kelp_python {

struct RayRows {
    const double *origins;       // count x 3
    const double *directions;    // count x 3, any length
    const double *max_distance;  // count values, or one when shared
    bool shared_max_distance;
    int64_t count;
};

// Nearest hits; a miss gives t = inf, id = -1 and NaN in the vectors.
struct HitRows {
    double *t;             // count
    int32_t *ids;          // count
    double *points;        // count x 3
    double *normals;       // count x 3
    double *barycentrics;  // count x 3
};

// The first `slots` distinct surfaces along each ray, nearest first, in
// rows of count x slots; slots past a ray's count hold misses.
struct MultiHitRows {
    int slots;
    int32_t *counts;  // count
    HitRows hits;
};

bool cast_rays(OctreePool &pool, const RayRows &rays, const HitRows &out, int threads,
               const Supervisor &supervise);
bool occluded(OctreePool &pool, const RayRows &rays, bool *out, int threads,
              const Supervisor &supervise);
// out[i]: no surface crosses the segment from a[i] to b[i] (true for equal
// points); false for a pair with a non-finite coordinate.
bool visible(OctreePool &pool, const double *a, const double *b, int64_t count, bool *out,
             int threads, const Supervisor &supervise);
bool all_hits(OctreePool &pool, const RayRows &rays, const MultiHitRows &out, int threads,
              const Supervisor &supervise);

}  // namespace kelp_python

#endif
