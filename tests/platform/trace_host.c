/* The same scene and the same rays give the same answers wherever the
 * library runs. The scene and the rays come from a fixed integer generator
 * and plain arithmetic, so they are the same bits everywhere; the grid of
 * the lock is not, since its margins come from the C runtime's rand. So the
 * answers are held to a reference written by the Linux library on every ray
 * that passes no triangle edge within 1e-6 (where the grid may decide which
 * of two neighbours is hit): hit or miss, the hit surface and its distance
 * within 1e-12 relative, the shadow answer, and the multi-hit row.
 *
 *   trace_host <reference>           compares with the reference
 *   trace_host --write <reference>   writes the reference */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KeLP.h"
#include "host_check.h"

enum { kTerrainCells = 40, kFloating = 1200, kRays = 2500, kSlots = 6 };
#define SURFACES (2 * kTerrainCells * kTerrainCells + kFloating)

static double triangles[SURFACES][3][3];

static uint64_t state = 0x2545F4914F6CDD1DULL;
/* Uniform in [0, 1): the top 53 bits of a 64-bit linear congruence. */
static double uniform(void) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (double)(state >> 11) * (1.0 / 9007199254740992.0);
}

/* A bumpy terrain of 40 x 40 cells over [0, 40]^2 and small triangles
 * floating above it. */
static void build_scene(void) {
    static double height[kTerrainCells + 1][kTerrainCells + 1];
    int i, j, k, s = 0;
    for (i = 0; i <= kTerrainCells; ++i)
        for (j = 0; j <= kTerrainCells; ++j)
            height[i][j] = 0.005 * (i - 20) * (j - 17) + 0.3 * uniform();
    for (i = 0; i < kTerrainCells; ++i) {
        for (j = 0; j < kTerrainCells; ++j) {
            const double corner[4][3] = {
                {i, j, height[i][j]},
                {i + 1, j, height[i + 1][j]},
                {i + 1, j + 1, height[i + 1][j + 1]},
                {i, j + 1, height[i][j + 1]},
            };
            static const int split[2][3] = {{0, 1, 2}, {0, 2, 3}};
            int v;
            for (k = 0; k < 2; ++k, ++s)
                for (v = 0; v < 3; ++v)
                    memcpy(triangles[s][v], corner[split[k][v]], sizeof corner[0]);
        }
    }
    for (; s < SURFACES; ++s) {
        const double c[3] = {40 * uniform(), 40 * uniform(), 2 + 8 * uniform()};
        for (j = 0; j < 3; ++j)
            for (k = 0; k < 3; ++k) triangles[s][j][k] = c[k] + 1.5 * (uniform() - 0.5);
    }
}

static void vertices(int surface, void *user_data, double p0[3], double p1[3], double p2[3]) {
    (void)user_data;
    memcpy(p0, triangles[surface][0], sizeof triangles[0][0]);
    memcpy(p1, triangles[surface][1], sizeof triangles[0][0]);
    memcpy(p2, triangles[surface][2], sizeof triangles[0][0]);
}

struct Probe {
    double origin[3], direction[3], max_distance;
};

/* Rays from above toward the terrain, from inside the scene in every
 * direction (some with a short reach), and from far away (some missing). */
static void make_probe(int i, struct Probe *p) {
    int a;
    if (i % 20 < 12) {
        const double target[3] = {40 * uniform(), 40 * uniform(), 2 * uniform() - 1};
        p->origin[0] = 50 * uniform() - 5;
        p->origin[1] = 50 * uniform() - 5;
        p->origin[2] = 12 + 10 * uniform();
        for (a = 0; a < 3; ++a) p->direction[a] = target[a] - p->origin[a];
        p->max_distance = 1000;
    } else if (i % 20 < 17) {
        p->origin[0] = 40 * uniform();
        p->origin[1] = 40 * uniform();
        p->origin[2] = 1.5 + 9 * uniform();
        for (a = 0; a < 3; ++a) p->direction[a] = uniform() - 0.5;
        p->max_distance = i % 2 ? 1000 : 2 + 10 * uniform();
    } else {
        p->origin[0] = 200 * uniform() - 80;
        p->origin[1] = 200 * uniform() - 80;
        p->origin[2] = 60 * uniform() - 20;
        for (a = 0; a < 3; ++a)
            p->direction[a] = 20 + 10 * uniform() - p->origin[a] + 30 * (uniform() - 0.5);
        p->max_distance = 1000;
    }
}

struct Answer {
    int hit, surface, shadow, count;
    double distance;
    int slot_surface[kSlots];
    double slot_distance[kSlots];
};

static int pass_through(Ray *hit) {
    (void)hit;
    return 1;
}

static void trace(Octree *octree, const struct Probe *p, struct Answer *out) {
    Ray ray, hit, slots[kSlots];
    int k;
    memset(&ray, 0, sizeof ray);
    memset(&hit, 0, sizeof hit);
    memset(out, 0, sizeof *out);
    memcpy(ray.origin, p->origin, sizeof ray.origin);
    KeLP_set_ray_direction(&ray, p->direction[0], p->direction[1], p->direction[2]);
    ray.max_distance = p->max_distance;
    ray.ignored_surface = -1;
    ray.octree = octree;
    ray.cell_state = -1;
    out->hit = KeLP_ray_trace(&ray, &hit);
    out->surface = out->hit ? hit.hit_surface : -1;
    out->distance = out->hit ? hit.hit_distance : 0;
    out->shadow = KeLP_shadow_trace(&ray, 15);
    out->count = KeLP_multiray_trace(&ray, slots, kSlots, pass_through);
    for (k = 0; k < out->count && k < kSlots; ++k) {
        out->slot_surface[k] = slots[k].hit_surface;
        out->slot_distance[k] = slots[k].hit_distance;
    }
}

/* ------------------------------------------------------ edges near a ray */

static double dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
static double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

/* Distance between the segments p1-q1 and p2-q2 (neither of zero length). */
static double segment_distance(const double p1[3], const double q1[3], const double p2[3],
                               const double q2[3]) {
    double d1[3], d2[3], r[3], c[3], a, e, f, b, cc, denom, s, t;
    int k;
    for (k = 0; k < 3; ++k) {
        d1[k] = q1[k] - p1[k];
        d2[k] = q2[k] - p2[k];
        r[k] = p1[k] - p2[k];
    }
    a = dot(d1, d1);
    e = dot(d2, d2);
    f = dot(d2, r);
    b = dot(d1, d2);
    cc = dot(d1, r);
    denom = a * e - b * b;
    s = denom > 0 ? clamp01((b * f - cc * e) / denom) : 0;
    t = (b * s + f) / e;
    if (t < 0) {
        t = 0;
        s = clamp01(-cc / a);
    } else if (t > 1) {
        t = 1;
        s = clamp01((b - cc) / a);
    }
    for (k = 0; k < 3; ++k) c[k] = p1[k] + s * d1[k] - (p2[k] + t * d2[k]);
    return sqrt(dot(c, c));
}

/* 1 when the ray, up to its reach, passes within 1e-6 of a triangle edge. */
static int passes_an_edge(const struct Probe *p) {
    double end[3], length = sqrt(dot(p->direction, p->direction));
    int s, j, k;
    for (k = 0; k < 3; ++k) end[k] = p->origin[k] + p->direction[k] / length * p->max_distance;
    for (s = 0; s < SURFACES; ++s)
        for (j = 0; j < 3; ++j)
            if (segment_distance(p->origin, end, triangles[s][j], triangles[s][(j + 1) % 3]) < 1e-6)
                return 1;
    return 0;
}

/* ---------------------------------------------------------------- files */

static void write_answer(FILE *file, int i, const struct Answer *a) {
    int k;
    fprintf(file, "%d %d %d %.17g %d %d", i, a->hit, a->surface, a->distance, a->shadow, a->count);
    for (k = 0; k < a->count; ++k)
        fprintf(file, " %d %.17g", a->slot_surface[k], a->slot_distance[k]);
    fprintf(file, "\n");
}

static int read_answer(FILE *file, int i, struct Answer *a) {
    int index, k;
    memset(a, 0, sizeof *a);
    if (fscanf(file, "%d %d %d %lf %d %d", &index, &a->hit, &a->surface, &a->distance, &a->shadow,
               &a->count) != 6 ||
        index != i || a->count < 0 || a->count > kSlots)
        return 0;
    for (k = 0; k < a->count; ++k)
        if (fscanf(file, "%d %lf", &a->slot_surface[k], &a->slot_distance[k]) != 2) return 0;
    return 1;
}

static int same_distance(double a, double b) {
    return fabs(a - b) <= 1e-12 * (fabs(a) > fabs(b) ? fabs(a) : fabs(b));
}

/* The differences between two answers for ray i, printed; 1 when none. */
static int agree(int i, const struct Answer *got, const struct Answer *ref) {
    int k, same = got->hit == ref->hit && got->surface == ref->surface &&
                  same_distance(got->distance, ref->distance) && got->shadow == ref->shadow &&
                  got->count == ref->count;
    for (k = 0; same && k < got->count; ++k)
        same = got->slot_surface[k] == ref->slot_surface[k] &&
               same_distance(got->slot_distance[k], ref->slot_distance[k]);
    if (!same) {
        fprintf(stderr, "ray %d differs from the reference:\n  got ", i);
        write_answer(stderr, i, got);
        fprintf(stderr, "  ref ");
        write_answer(stderr, i, ref);
    }
    return same;
}

int main(int argc, char **argv) {
    const int writing = argc == 3 && strcmp(argv[1], "--write") == 0;
    const char *path = writing ? argv[2] : argv[1];
    int i, compared = 0, near_edges = 0, hits = 0;
    Octree *octree;
    FILE *file;

    if (argc != (writing ? 3 : 2)) {
        fprintf(stderr, "usage: trace_host [--write] <reference>\n");
        return 2;
    }
    file = fopen(path, writing ? "w" : "r");
    if (!file) {
        perror(path);
        return 2;
    }
    build_scene();
    KeLP_VERBOSE = NULL;
    octree = KeLP_initialize_octree();
    KeLPX_define_external_data(vertices, NULL, NULL, SURFACES, octree);
    KeLP_lock_octree(octree);

    for (i = 0; i < kRays; ++i) {
        struct Probe probe;
        struct Answer got, ref;
        make_probe(i, &probe);
        trace(octree, &probe, &got);
        hits += got.hit;
        if (writing) {
            write_answer(file, i, &got);
            continue;
        }
        if (!read_answer(file, i, &ref)) {
            fprintf(stderr, "%s: cannot read the answer to ray %d\n", path, i);
            ++host_failures;
            break;
        }
        if (passes_an_edge(&probe)) {
            ++near_edges;
            continue;
        }
        ++compared;
        if (!agree(i, &got, &ref)) ++host_failures;
    }
    fclose(file);
    KeLP_free(octree);
    printf("%d rays, %d hits, %d compared, %d left out near an edge\n", kRays, hits, compared,
           near_edges);
    if (writing) return 0;
    CHECK(compared >= kRays * 99 / 100);
    CHECK(hits >= kRays / 2);
    return host_result("trace_host");
}
