/* A minimal libKeLP host: a floor of two triangles and a small roof above
 * it. One ray from a camera finds the floor; a shadow ray from that point
 * toward a light finds the roof in the way. */
#include <math.h>
#include <stdio.h>

#include <KeLP.h>

/* The host keeps its triangles; the library asks for their vertices. */
static double triangles[3][3][3] = {
    {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}}, /* floor */
    {{-2, -2, 0}, {2, 2, 0}, {-2, 2, 0}}, /* floor */
    {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}},    /* roof */
};

static void vertices(int surface, void *user_data, double p0[3], double p1[3],
                     double p2[3]) {
    const double(*t)[3][3] = user_data;
    for (int a = 0; a < 3; ++a) {
        p0[a] = t[surface][0][a];
        p1[a] = t[surface][1][a];
        p2[a] = t[surface][2][a];
    }
}

int main(void) {
    KeLP_WARNING = stderr; /* refusals; NULL would silence them */
    KeLP_VERBOSE = NULL;   /* no size and lock reports */

    Octree *octree = KeLP_initialize_octree();
    KeLPX_define_external_data(vertices, NULL, triangles, 3, octree);
    KeLP_lock_octree(octree);

    /* A camera ray toward the floor point (0.5, 0.25, 0), passing beside
     * the roof. */
    Ray ray = {0}, hit = {0};
    ray.origin[0] = -3;
    ray.origin[1] = 0.25;
    ray.origin[2] = 3;
    KeLP_set_ray_direction(&ray, 3.5, 0, -3);
    ray.max_distance = 100;
    ray.ignored_surface = -1; /* starts on no surface */
    ray.octree = octree;
    ray.cell_state = -1; /* origin not located yet */
    if (!KeLP_ray_trace(&ray, &hit)) {
        printf("the ray meets nothing\n");
        KeLP_free(octree);
        return 1;
    }
    printf("hit surface %d at distance %.4f, point (%.2f, %.2f, %.2f)\n",
           hit.hit_surface, hit.hit_distance, hit.origin[0], hit.origin[1],
           hit.origin[2]);

    /* The hit record starts on the floor and ignores it: aim it at the
     * light and ask whether anything lies in between. */
    const double light[3] = {0.5, 0.25, 4};
    double d[3], length = 0;
    for (int a = 0; a < 3; ++a) {
        d[a] = light[a] - hit.origin[a];
        length += d[a] * d[a];
    }
    length = sqrt(length);
    KeLP_set_ray_direction(&hit, d[0], d[1], d[2]);
    printf("the light is %s\n",
           KeLP_shadow_trace(&hit, length) ? "hidden" : "visible");

    KeLP_free(octree);
    return 0;
}
