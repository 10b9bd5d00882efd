/* A crossing that lies on the wall between two leaves is found from both
 * leaves, and the multi-hit trace must report it once: it drops a crossing
 * whose surface and distance equal one already settled. That equality holds
 * only when every distance is rounded to a double as it is computed, as SSE2
 * arithmetic does; with x87's 80-bit intermediates (a 32-bit build without
 * -mfpmath=sse) the two distances differ and the crossing is counted twice.
 *
 * The grid is learnt from a first lock of a scene of the same box; the
 * second lock, after the same srand seed, has the same grid, and a plane a
 * hair beyond its middle (a wall of cells or of sub-cells) is crossed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KeLP.h"
#include "host_check.h"

static double plane_x;

/* Two corner triangles fix the box to the unit cube; the third is a plane
 * across x = plane_x. */
static void vertices(int surface, void *user_data, double p0[3], double p1[3], double p2[3]) {
    static const double corners[2][3][3] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}},
    };
    (void)user_data;
    if (surface < 2) {
        memcpy(p0, corners[surface][0], sizeof corners[0][0]);
        memcpy(p1, corners[surface][1], sizeof corners[0][0]);
        memcpy(p2, corners[surface][2], sizeof corners[0][0]);
        return;
    }
    p0[0] = p1[0] = p2[0] = plane_x;
    p0[1] = 0.3, p0[2] = 0.3;
    p1[1] = 0.6, p1[2] = 0.3;
    p2[1] = 0.3, p2[2] = 0.6;
}

static Octree *locked_scene(void) {
    Octree *octree = KeLP_initialize_octree();
    KeLP_set_surface_threshold(100, octree);
    KeLPX_define_external_data(vertices, NULL, NULL, 3, octree);
    srand(3);
    KeLP_lock_octree(octree);
    return octree;
}

static int offered;
static int pass_through(Ray *hit) {
    (void)hit;
    ++offered;
    return 1;
}

int main(void) {
    double box[6];
    Ray ray, slots[4];
    Octree *octree;
    int count;

    KeLP_VERBOSE = NULL;
    plane_x = 0.25;
    octree = locked_scene();
    KeLP_get_bounding_box(box, octree);
    KeLP_free(octree);
    plane_x = box[0] + 0.5 * box[3] + 1e-13 * box[3];
    octree = locked_scene();

    memset(&ray, 0, sizeof ray);
    ray.origin[0] = 0.01;
    ray.origin[1] = 0.4;
    ray.origin[2] = 0.4;
    KeLP_set_ray_direction(&ray, 1, 0, 0);
    ray.max_distance = 100;
    ray.ignored_surface = -1;
    ray.octree = octree;
    ray.cell_state = -1;
    count = KeLP_multiray_trace(&ray, slots, 4, pass_through);
    CHECK(count == 1);
    CHECK(offered == 1);
    CHECK(slots[0].hit_surface == 2);
    if (count != 1 || offered != 1)
        fprintf(stderr,
                "the crossing at x = %.17g was reported %d times and offered "
                "%d times: built with x87 arithmetic?\n",
                plane_x, count, offered);
    KeLP_free(octree);
    return host_result("leaf_wall_host");
}
