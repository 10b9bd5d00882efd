// The multi-hit query: successive surfaces along one ray.
#include "KeLP.h"
#include "trace/leaf_tests.h"
#include "trace/prologue.h"
#include "trace/walk.h"

using namespace kelp;

int KeLP_multiray_trace(Ray *ray, Ray *results, int n, KeLP_classify_fn classify) {
    if (!begin_trace(ray)) return 0;
    Octree *octree = ray->octree;
    for (int i = 0; i < n; ++i) {
        Ray &slot = results[i];
        slot.min_distance = 1e-10;
        slot.max_distance = 1e20;
        slot.octree = octree;
        slot.hit_surface = -1;
        slot.ignored_surface = 0;
        slot.hits = 0;
        slot.cell_state = -1;
    }
    ray->hits = 0;
    if (n < 1 || !classify) return 0;
    WalkScope scope(octree);
    CollectingTest leaf{ray, results, n, classify, view_of(ray), octree->scene.surface_table};
    return walk_octree(ray, leaf);
}
