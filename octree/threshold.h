// Choosing the surface threshold at lock: the smallest threshold whose
// estimated octree fits under the size limit, raised while a cost that
// grows with the threshold does not increase.
#pragma once

#include "frame/octree.h"

namespace kelp {

// Estimated bytes per surface of an octree split down to threshold i
// (0 to 60); the choice reads entries 7 to 60 only.
extern const float kBytesPerSurface[61];

constexpr int kLowestAutoThreshold = 7;
constexpr int kHighestAutoThreshold = 60;

// Memory estimate in 32-bit words plus cost_weight times a term that grows
// linearly with i.
double threshold_cost(const Octree *octree, int i);

// Sets surface_threshold from surface_count, total_size, size_limit,
// cost_weight and memory_mode. Runs at lock when the host set none.
void choose_surface_threshold(Octree *octree);

}  // namespace kelp
