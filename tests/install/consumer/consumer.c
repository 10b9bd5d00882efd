/* Builds against an installed libKeLP as C99: two parallel triangles, one
 * ray down through both, and the nearest hit checked field by field. */
#include <math.h>
#include <stdio.h>

#include <KeLP.h>

#if !defined(KELP_VERSION_MAJOR) || !defined(KELP_VERSION_MINOR) || \
    !defined(KELP_VERSION_PATCH)
#error "KeLP.h lacks its version macros"
#endif

/* Two equal right triangles with legs of 4, surface 0 at z = 0 and surface 1 at z = 1. Static
   storage keeps them alive for as long as the octree may ask for vertices. */
static double triangles[2][3][3] = {
    {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}},
    {{0, 0, 1}, {4, 0, 1}, {0, 4, 1}},
};

static void vertices(int surface, void *user_data, double p0[3], double p1[3],
                     double p2[3]) {
    /* A pointer to whole 3 x 3 triangles, so t[surface] steps over nine doubles at a time. */
    double(*t)[3][3] = user_data;
    for (int a = 0; a < 3; ++a) {
        p0[a] = t[surface][0][a];
        p1[a] = t[surface][1][a];
        p2[a] = t[surface][2][a];
    }
}

static int failures = 0;
static void expect(const char *what, double got, double want) {
    /* Written as a negated <= so that a NaN, for which every comparison is false, counts as a
       failure. */
    if (!(fabs(got - want) <= 1e-9)) {
        printf("%s: %.17g, expected %.17g\n", what, got, want);
        ++failures;
    }
}

int main(void) {
    /* The exported stream variable is shared with the library: the lock
     * report must land in this file, not on standard output. */
    FILE *report = tmpfile();
    /* Exit code 2 tells a missing temporary file from a failed check, which ends in 1. */
    if (!report) return 2;
    KeLP_VERBOSE = report;

    Octree *octree = KeLP_initialize_octree();
    KeLPX_define_external_data(vertices, NULL, triangles, 2, octree);
    KeLP_lock_octree(octree);
    /* The position moves past 0 only if something was written through this very stream. */
    if (ftell(report) <= 0) {
        printf("the lock wrote no report on KeLP_VERBOSE\n");
        ++failures;
    }

    Ray ray = {0}, hit = {0};
    ray.origin[0] = 1;
    ray.origin[1] = 1;
    ray.origin[2] = 5;
    /* The direction is not of unit length on purpose: the distance expected below is 4, from z = 5
       to z = 1, not the 2 steps of this vector. */
    KeLP_set_ray_direction(&ray, 0, 0, -2);
    ray.max_distance = 100;
    ray.ignored_surface = -1;
    ray.octree = octree;
    ray.cell_state = -1;
    int found = KeLP_ray_trace(&ray, &hit);
    expect("result", found, 1);
    expect("hit_surface", hit.hit_surface, 1);
    /* The hit record ignores the surface it lies on, so a ray sent on from it does not meet that
       surface again. */
    expect("ignored_surface", hit.ignored_surface, 1);
    expect("hit_distance", hit.hit_distance, 4);
    expect("origin x", hit.origin[0], 1);
    expect("origin y", hit.origin[1], 1);
    expect("origin z", hit.origin[2], 1);
    expect("hit_normal z", hit.hit_normal[2], 1);
    /* The hit at (1, 1) lies 1/4 along each leg of 4, which gives p1 and p2 0.25 each and leaves
       0.5 for p0. */
    expect("weight of p0", hit.hit_barycentric[0], 0.5);
    expect("weight of p1", hit.hit_barycentric[1], 0.25);
    expect("weight of p2", hit.hit_barycentric[2], 0.25);

    KeLP_free(octree);
    fclose(report);
    /* The variable must not keep pointing at the closed file, and the octree is freed before the
       close in case the library still reports. */
    KeLP_VERBOSE = stdout;
    printf("KeLP %d.%d.%d from C: %s\n", KELP_VERSION_MAJOR, KELP_VERSION_MINOR,
           KELP_VERSION_PATCH, failures ? "FAILED" : "hit as expected");
    return failures ? 1 : 0;
}
