// The ray queries of shading, answered by libKeLP on one octree.
#pragma once

#include <cstdint>

#include "KeLP.h"
#include "scene.h"
#include "tracer.h"

namespace render {

// Library calls made, by kind.
struct RayCounts {
    uint64_t primary = 0;       // KeLP_ray_trace with a result record
    uint64_t transparency = 0;  // KeLP_multiray_trace
    uint64_t shadow = 0;        // KeLP_shadow_trace
    uint64_t visibility = 0;    // KeLP_visibility
    uint64_t occlusion = 0;     // KeLP_ray_trace without a result record

    uint64_t total() const { return primary + transparency + shadow + visibility + occlusion; }
    RayCounts &operator+=(const RayCounts &o);
};

// The user data of one octree's callbacks. Every octree has its own, so
// that the filter's switch belongs to the one thread tracing that octree.
struct SurfaceSource {
    const Scene *scene = nullptr;
    int occlusion_query = 0;  // while set, transparent surfaces are filtered out
};

void scene_vertices(int surface, void *user_data, double p0[3], double p1[3], double p2[3]);
int opaque_during_occlusion(int surface, void *user_data);

class KelpTracer final : public Tracer {
  public:
    KelpTracer(Octree *octree, SurfaceSource *source);

    bool nearest(const Vec3 &origin, const Vec3 &dir, int ignore, Hit &hit) override;
    int layers(const Vec3 &origin, const Vec3 &dir, int ignore, Hit *out, int capacity,
               bool &stopped) override;
    bool shadow(const Vec3 &origin, const Vec3 &dir, double distance, int ignore) override;
    bool blocked(const Vec3 &from, const Vec3 &to) override;
    bool occluded(const Vec3 &origin, const Vec3 &dir, double distance, int ignore) override;

    RayCounts counts;

  private:
    // The ray record for a query from `origin`. Queries from one point share
    // a record, so the library locates that point in its grid only once:
    // two records, one for the camera and one for the latest hit point with
    // its light and occlusion rays.
    Ray &ray_from(const Vec3 &origin, const Vec3 &dir, int ignore);

    struct CachedRay {
        Ray ray{};
        Vec3 origin;
        bool ready = false;
    };

    Octree *octree_;
    SurfaceSource *source_;
    bool filtering_;
    CachedRay cache_[2];
    int newest_ = 0;
};

}  // namespace render
