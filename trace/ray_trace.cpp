// The nearest-hit query.
#include "KeLP.h"
#include "trace/leaf_tests.h"
#include "trace/packed_leaf_test.h"
#include "trace/prologue.h"
#include "trace/walk.h"

using namespace kelp;

// An octree that is not locked gives 0 and leaves `result` and ray->hits untouched.
int KeLP_ray_trace(Ray *ray, Ray *result) {
    if (!begin_trace(ray)) return 0;
    Octree *octree = ray->octree;
    if (result) reset_result_record(*result, octree, 0);
    ray->hits = 0;
    // Opened only after begin_trace, whose memory check would otherwise count this walk as active
    // and be put off to its end.
    WalkScope scope(octree);
    if (octree->params.packed_leaves) {
        PackedLeafTest<NearestHitTest> packed{
            {ray, result, view_of(ray), octree->scene.surface_table}};
        return walk_octree(ray, packed);
    }
    NearestHitTest leaf{ray, result, view_of(ray), octree->scene.surface_table};
    return walk_octree(ray, leaf);
}
