// The multi-hit query: successive surfaces along one ray.
#include "KeLP.h"
#include "trace/leaf_tests.h"
#include "trace/packed_leaf_test.h"
#include "trace/prologue.h"
#include "trace/walk.h"

using namespace kelp;

int KeLP_multiray_trace(Ray *ray, Ray *results, int n, KeLP_classify_fn classify) {
    if (!begin_trace(ray)) return 0;
    Octree *octree = ray->octree;
    for (int i = 0; i < n; ++i) {
        // Cleared before the arguments are checked, so even a call without `classify` leaves empty
        // slots; CollectingTest recognises a free slot by this -1.
        reset_result_record(results[i], octree, -1);  // -1: an empty slot
        results[i].hits = 0;
    }
    ray->hits = 0;
    // CollectingTest reads slots[n - 1] and calls `classify` unchecked, so neither case may reach
    // the walk.
    if (n < 1 || !classify) return 0;
    WalkScope scope(octree);
    // Both branches collect with the same test; only the way a leaf offers its surfaces differs.
    if (octree->params.packed_leaves) {
        PackedLeafTest<CollectingTest> packed{
            {ray, results, n, classify, view_of(ray), octree->scene.surface_table}};
        return walk_octree(ray, packed);
    }
    CollectingTest leaf{ray, results, n, classify, view_of(ray), octree->scene.surface_table};
    return walk_octree(ray, leaf);
}
