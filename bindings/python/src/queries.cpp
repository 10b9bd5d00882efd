#include "queries.h"

#include <cmath>
#include <limits>
#include <vector>

#include "ray_setup.h"

namespace kelp_python {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double max_distance_of(const RayRows &rays, int64_t row) {
    return rays.max_distance[rays.shared_max_distance ? 0 : row];
}

// Sets up the ray of `row`; false when the row traces nothing (a miss).
bool ray_of_row(const RayRows &rays, int64_t row, Octree *octree, Ray &ray) {
    double unit[3];
    if (!unit_direction(rays.directions + 3 * row, unit)) return false;
    return start_ray(ray, octree, rays.origins + 3 * row, unit, max_distance_of(rays, row));
}

// Row `at` of out: the hit, or a miss when hit is null.
void store(const HitRows &out, int64_t at, const Ray *hit) {
    out.t[at] = hit ? hit->hit_distance : kInf;
    out.ids[at] = hit ? hit->hit_surface : -1;
    for (int a = 0; a < 3; ++a) {
        out.points[3 * at + a] = hit ? hit->origin[a] : kNaN;
        out.normals[3 * at + a] = hit ? hit->hit_normal[a] : kNaN;
        out.barycentrics[3 * at + a] = hit ? hit->hit_barycentric[a] : kNaN;
    }
}


// KeLP_visibility measures the segment by the square root of its squared
// length, which overflows past about 1.3e154: the direction then comes out
// zero and the segment reads as clear. Such a segment is traced here as the
// ray of its unit direction, up to its length.
bool long_segment_clear(Octree *octree, const double from[3], const double to[3]) {
    double half[3], largest = 0;  // half the difference: finite for finite ends
    for (int k = 0; k < 3; ++k) {
        half[k] = 0.5 * to[k] - 0.5 * from[k];
        largest = std::fmax(largest, std::fabs(half[k]));
    }
    double unit[3];
    if (!unit_direction(half, unit)) return true;
    double squared = 0;
    for (double c : half) squared += (c / largest) * (c / largest);
    const double length = 2 * largest * std::sqrt(squared);  // inf past DBL_MAX: still all of it
    Ray ray{};
    return !start_ray(ray, octree, from, unit, length) || KeLP_shadow_trace(&ray, length) == 0;
}

}  // namespace

bool cast_rays(OctreePool &pool, const RayRows &rays, const HitRows &out, int threads,
               const Supervisor &supervise) {
    return run_batch(pool, rays.count, threads, [&](Octree *octree, int64_t begin, int64_t end) {
        // One pair for all the rows: start_ray sets every field of the ray
        // that a trace reads, and the trace writes the result whole. Made
        // anew for each row they cost a tenth of a mesh's warm rays.
        Ray ray{}, hit{};
        for (int64_t i = begin; i < end; ++i) {
            const bool found = ray_of_row(rays, i, octree, ray) && KeLP_ray_trace(&ray, &hit);
            store(out, i, found ? &hit : nullptr);
        }
    }, supervise);
}

bool occluded(OctreePool &pool, const RayRows &rays, bool *out, int threads,
              const Supervisor &supervise) {
    return run_batch(pool, rays.count, threads, [&](Octree *octree, int64_t begin, int64_t end) {
        Ray ray{};  // set up row by row, as in cast_rays
        for (int64_t i = begin; i < end; ++i) {
            out[i] = ray_of_row(rays, i, octree, ray) &&
                     KeLP_shadow_trace(&ray, max_distance_of(rays, i)) != 0;
        }
    }, supervise);
}

bool visible(OctreePool &pool, const double *a, const double *b, int64_t count, bool *out,
             int threads, const Supervisor &supervise) {
    return run_batch(pool, count, threads, [&](Octree *octree, int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
            double from[3], to[3];
            bool finite = true;
            for (int k = 0; k < 3; ++k) {
                from[k] = a[3 * i + k];
                to[k] = b[3 * i + k];
                finite = finite && std::isfinite(from[k]) && std::isfinite(to[k]);
            }
            if (!finite) {
                out[i] = false;
                continue;
            }
            double squared = 0;
            for (int k = 0; k < 3; ++k) squared += (to[k] - from[k]) * (to[k] - from[k]);
            out[i] = std::isfinite(squared) ? KeLP_visibility(from, 0, to, 0, octree) == 0
                                            : long_segment_clear(octree, from, to);
        }
    }, supervise);
}

bool all_hits(OctreePool &pool, const RayRows &rays, const MultiHitRows &out, int threads,
              const Supervisor &supervise) {
    const int n = out.slots;
    return run_batch(pool, rays.count, threads, [&](Octree *octree, int64_t begin, int64_t end) {
        std::vector<Ray> slots(static_cast<size_t>(n));
        Ray ray{};  // set up row by row, as in cast_rays
        for (int64_t i = begin; i < end; ++i) {
            int found = 0;
            if (ray_of_row(rays, i, octree, ray)) found = KeLP_multiray_trace(&ray, slots.data(), n, pass_through);
            out.counts[i] = found;
            for (int j = 0; j < n; ++j) store(out.hits, i * n + j, j < found ? &slots[size_t(j)] : nullptr);
        }
    }, supervise);
}

}  // namespace kelp_python
