// The occlusion queries: any surface along a ray, or between two points.
#include <cmath>

#include "KeLP.h"
#include "trace/leaf_tests.h"
#include "trace/packed_leaf_test.h"
#include "trace/prologue.h"
#include "trace/walk.h"

using namespace kelp;

int KeLP_shadow_trace(Ray *ray, double distance) {
    if (!begin_trace(ray)) return 0;
    Octree *octree = ray->octree;
    // A walk that leaves the grid without an answer returns this count, so it must start at zero.
    ray->hits = 0;
    WalkScope scope(octree);
    if (octree->params.packed_leaves) {
        PackedLeafTest<FirstObstacleTest> packed{
            {ray, distance, view_of(ray), octree->scene.surface_table}};
        return walk_octree(ray, packed);
    }
    FirstObstacleTest leaf{ray, distance, view_of(ray), octree->scene.surface_table};
    return walk_octree(ray, leaf);
}

int KeLP_visibility(double from[3], int, double to[3], int, Octree *octree) {
    Ray ray{};
    for (int a = 0; a < 3; ++a) ray.origin[a] = from[a];
    ray.octree = octree;
    // Every surface counts, surface 0 included.
    ray.ignored_surface = -1;
    // Negative, so the walk locates the origin's cell before it steps.
    ray.cell_state = -1;
    double d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Coincident points and NaN coordinates give 0, before the division by length.
    if (length == 0.0 || std::isnan(length)) return 0;
    double inv = 1.0 / length;
    // With a unit direction, distances along the ray are true lengths: (0, 0, 0) to (3, 0, 4)
    // gives length 5 and direction (0.6, 0, 0.8).
    for (int a = 0; a < 3; ++a) ray.direction[a] = d[a] * inv;
    return KeLP_shadow_trace(&ray, length) != 0 ? 1 : 0;
}
