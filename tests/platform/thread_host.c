/* Threads of the host that use the library, each on its own octree, give
 * the answers of one thread and end without harm to the heap: the library
 * keeps state per thread (its free chunks, the work area of subdivision) and
 * must end it with each thread. On Windows the threads are the system's own
 * (CreateThread), not those of a C or C++ runtime; the Windows build runs
 * this on Wine's checked heap, where freed memory touched again faults.
 *
 * The octrees are locked on the main thread, one after another after the
 * same srand seed (locking draws from rand), so all have the same grid. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "KeLP.h"
#include "host_check.h"

enum { kSurfaces = 3000, kRays = 3000, kThreads = 4 };

static double triangles[kSurfaces][3][3];

static uint64_t state = 0x9E3779B97F4A7C15ULL;
static double uniform(void) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (double)(state >> 11) * (1.0 / 9007199254740992.0);
}

static void vertices(int surface, void *user_data, double p0[3], double p1[3], double p2[3]) {
    (void)user_data;
    memcpy(p0, triangles[surface][0], sizeof triangles[0][0]);
    memcpy(p1, triangles[surface][1], sizeof triangles[0][0]);
    memcpy(p2, triangles[surface][2], sizeof triangles[0][0]);
}

static double origins[kRays][3], directions[kRays][3];

struct Work {
    Octree *octree;
    uint64_t digest;
};

/* Traces every ray and folds the answers into a digest, then frees the
 * octree: everything the thread's state held goes back. */
static void trace_all(struct Work *work) {
    uint64_t digest = 1469598103934665603ULL;
    int i;
    for (i = 0; i < kRays; ++i) {
        Ray ray, hit;
        uint64_t bits = 0;
        memset(&ray, 0, sizeof ray);
        memcpy(ray.origin, origins[i], sizeof ray.origin);
        KeLP_set_ray_direction(&ray, directions[i][0], directions[i][1], directions[i][2]);
        ray.max_distance = 1000;
        ray.ignored_surface = -1;
        ray.octree = work->octree;
        ray.cell_state = -1;
        if (KeLP_ray_trace(&ray, &hit)) {
            memcpy(&bits, &hit.hit_distance, sizeof bits);
            bits ^= (uint64_t)hit.hit_surface << 1;
        }
        digest = (digest ^ bits) * 1099511628211ULL;
    }
    KeLP_free(work->octree);
    work->octree = NULL;
    work->digest = digest;
}

#ifdef _WIN32
static DWORD WINAPI worker(LPVOID work) {
    trace_all((struct Work *)work);
    return 0;
}
#else
static void *worker(void *work) {
    trace_all((struct Work *)work);
    return NULL;
}
#endif

static Octree *locked_octree(void) {
    Octree *octree = KeLP_initialize_octree();
    KeLP_set_surface_threshold(8, octree);
    KeLPX_define_external_data(vertices, NULL, NULL, kSurfaces, octree);
    srand(5);
    KeLP_lock_octree(octree);
    return octree;
}

int main(void) {
    struct Work alone, work[kThreads];
    int i, k;

    for (i = 0; i < kSurfaces; ++i) {
        const double c[3] = {20 * uniform(), 20 * uniform(), 20 * uniform()};
        for (k = 0; k < 9; ++k) triangles[i][k / 3][k % 3] = c[k % 3] + uniform() - 0.5;
    }
    for (i = 0; i < kRays; ++i)
        for (k = 0; k < 3; ++k) {
            origins[i][k] = 20 * uniform();
            directions[i][k] = uniform() - 0.5;
        }
    KeLP_VERBOSE = NULL;

    alone.octree = locked_octree();
    trace_all(&alone);
    for (i = 0; i < kThreads; ++i) work[i].octree = locked_octree();
    {
#ifdef _WIN32
        HANDLE threads[kThreads];
        for (i = 0; i < kThreads; ++i) {
            threads[i] = CreateThread(NULL, 0, worker, &work[i], 0, NULL);
            CHECK(threads[i] != NULL);
        }
        for (i = 0; i < kThreads; ++i) {
            if (!threads[i]) continue;
            WaitForSingleObject(threads[i], INFINITE);
            CloseHandle(threads[i]);
        }
#else
        pthread_t threads[kThreads];
        int started[kThreads];
        for (i = 0; i < kThreads; ++i) {
            started[i] = pthread_create(&threads[i], NULL, worker, &work[i]) == 0;
            CHECK(started[i]);
        }
        for (i = 0; i < kThreads; ++i)
            if (started[i]) pthread_join(threads[i], NULL);
#endif
    }
    for (i = 0; i < kThreads; ++i) {
        CHECK(work[i].octree == NULL);
        CHECK(work[i].digest == alone.digest);
    }
    return host_result("thread_host");
}
