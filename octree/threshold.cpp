/*
 * Picks a threshold in two upward passes over one index: the first stops at an entry whose
 * estimate fits the limit, the second climbs on while the cost does not rise.
 */
#include "octree/threshold.h"

namespace kelp {

// From index 5 on no entry exceeds the one before it, so climbing past a fitting threshold cannot
// break the fit.
const float kBytesPerSurface[61] = {0,   0,   0,   0,   0,   1361, 1209, 793, 607, 507,  //
                                    440, 393, 363, 318, 311, 288,  268,  246, 236, 219,  //
                                    216, 201, 194, 186, 180, 171,  166,  158, 157, 148,  //
                                    148, 143, 134, 128, 128, 128,  124,  124, 124, 120,  //
                                    116, 114, 112, 112, 109, 109,  108,  107, 105, 103,  //
                                    103, 103, 101, 99,  99,  97,   97,   97,  96,  95,   //
                                    93};

double threshold_cost(const Octree *octree, int i) {
    double n = octree->scene.surface_count;
    double w = octree->params.cost_weight;
    // The 0.25 turns bytes into 32-bit words; the weighted term is 20 at i = 5 and 41 at i = 60.
    return kBytesPerSurface[i] * n * 0.25 + ((i - 5) * 0.3818181818181818 + 20) * w;
}

void choose_surface_threshold(Octree *octree) {
    // In double: every table entry is a whole number, so n times an entry
    // plus the byte count is exact far beyond any surface count.
    double n = octree->scene.surface_count;
    double total = static_cast<double>(octree->memory.total_size);
    double limit = static_cast<double>(octree->params.size_limit);
    if (octree->params.memory_mode) limit *= 1.5;

    // With n = 1000, total 0 and limit 700000, entry 7 gives 793000 and entry 8 gives 607000, so i
    // = 8. If nothing fits, i ends at 60.
    int i = kLowestAutoThreshold;
    while (i < kHighestAutoThreshold && total + n * kBytesPerSurface[i] >= limit) ++i;

    // At weight 0 the cost never rises, so the climb would always run to 60.
    if (octree->params.cost_weight != 0 && i < kHighestAutoThreshold) {
        double d = threshold_cost(octree, i);
        while (true) {
            double next = threshold_cost(octree, i + 1);
            if (next > d) break;  // a tie climbs
            d = next;
            ++i;
            if (i == kHighestAutoThreshold) break;
        }
    }
    octree->params.surface_threshold = i;
}

}  // namespace kelp
