#include "kelp_tracer.h"

namespace render {
namespace {

// Result slots per multi-hit call; a ray through more transparent surfaces
// goes on from the last slot.
constexpr int kSlots = 8;

// The classify callback gets no user data: the scene of the calling
// thread's octree is left here for it.
thread_local const Scene *classify_scene = nullptr;

int pass_transparent(Ray *hit) { return classify_scene->transparent(hit->hit_surface) ? 1 : 0; }

Hit to_hit(const Ray &r) {
    Hit h;
    h.point = Vec3(r.origin[0], r.origin[1], r.origin[2]);
    h.normal = Vec3(r.hit_normal[0], r.hit_normal[1], r.hit_normal[2]);
    for (int k = 0; k < 3; ++k) h.weights[k] = r.hit_barycentric[k];
    h.distance = r.hit_distance;
    h.surface = r.hit_surface;
    return h;
}

void put(double out[3], const Vec3 &v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

}  // namespace

RayCounts &RayCounts::operator+=(const RayCounts &o) {
    primary += o.primary;
    transparency += o.transparency;
    shadow += o.shadow;
    visibility += o.visibility;
    occlusion += o.occlusion;
    return *this;
}

void scene_vertices(int surface, void *user_data, double p0[3], double p1[3], double p2[3]) {
    const Scene &scene = *static_cast<const SurfaceSource *>(user_data)->scene;
    Vec3 a, b, c;
    scene.triangle(surface, a, b, c);
    put(p0, a);
    put(p1, b);
    put(p2, c);
}

int opaque_during_occlusion(int surface, void *user_data) {
    const SurfaceSource &s = *static_cast<const SurfaceSource *>(user_data);
    return !(s.occlusion_query && s.scene->transparent(surface));
}

KelpTracer::KelpTracer(Octree *octree, SurfaceSource *source)
    : octree_(octree), source_(source), filtering_(source->scene->has_transparent()) {}

Ray &KelpTracer::ray_from(const Vec3 &origin, const Vec3 &dir, int ignore) {
    auto same = [&](const CachedRay &c) {
        return c.ready && c.origin.x == origin.x && c.origin.y == origin.y &&
               c.origin.z == origin.z;
    };
    if (!same(cache_[newest_])) {
        newest_ ^= 1;
        CachedRay &c = cache_[newest_];
        if (!same(c)) {
            put(c.ray.origin, origin);
            c.ray.octree = octree_;
            c.ray.cell_state = -1;
            c.origin = origin;
            c.ready = true;
        }
    }
    Ray &ray = cache_[newest_].ray;
    ray.ignored_surface = ignore;
    ray.max_distance = 1e20;
    // Unit vectors are stored as they are, so the library walks exactly `dir`.
    KeLP_set_ray_direction(&ray, dir.x, dir.y, dir.z);
    return ray;
}

bool KelpTracer::nearest(const Vec3 &origin, const Vec3 &dir, int ignore, Hit &hit) {
    Ray &ray = ray_from(origin, dir, ignore);
    Ray result;
    ++counts.primary;
    if (!KeLP_ray_trace(&ray, &result)) return false;
    hit = to_hit(result);
    return true;
}

int KelpTracer::layers(const Vec3 &origin, const Vec3 &dir, int ignore, Hit *out, int capacity,
                       bool &stopped) {
    stopped = false;
    classify_scene = source_->scene;
    Ray slots[kSlots];
    Ray continued;
    Ray *ray = &ray_from(origin, dir, ignore);
    int produced = 0;
    while (produced < capacity) {
        ++counts.transparency;
        int n = KeLP_multiray_trace(ray, slots, kSlots, pass_transparent);
        for (int i = 0; i < n; ++i) {
            // A hit on the wall between two leaves is reported by both; a
            // ray crosses a flat triangle once, so any repeat is that echo.
            bool echo = false;
            for (int k = 0; k < produced; ++k)
                if (out[k].surface == slots[i].hit_surface) echo = true;
            if (echo) continue;
            out[produced++] = to_hit(slots[i]);
            if (slots[i].hits == 1) {
                stopped = true;
                return produced;
            }
            if (produced == capacity) return produced;
        }
        if (n < kSlots) return produced;  // the ray has left the scene
        // Every slot let the ray pass: go on from the farthest, which is a
        // ray record of its own, already ignoring its surface.
        continued = slots[kSlots - 1];
        KeLP_set_ray_direction(&continued, dir.x, dir.y, dir.z);
        ray = &continued;
    }
    return produced;
}

bool KelpTracer::shadow(const Vec3 &origin, const Vec3 &dir, double distance, int ignore) {
    Ray &ray = ray_from(origin, dir, ignore);
    ++counts.shadow;
    source_->occlusion_query = filtering_;
    int dark = KeLP_shadow_trace(&ray, distance);
    source_->occlusion_query = 0;
    return dark != 0;
}

bool KelpTracer::blocked(const Vec3 &from, const Vec3 &to) {
    double a[3], b[3];
    put(a, from);
    put(b, to);
    ++counts.visibility;
    source_->occlusion_query = filtering_;
    int hidden = KeLP_visibility(a, 0, b, 0, octree_);
    source_->occlusion_query = 0;
    return hidden != 0;
}

bool KelpTracer::occluded(const Vec3 &origin, const Vec3 &dir, double distance, int ignore) {
    Ray &ray = ray_from(origin, dir, ignore);
    ray.max_distance = distance;
    ++counts.occlusion;
    source_->occlusion_query = filtering_;
    int hit = KeLP_ray_trace(&ray, nullptr);
    source_->occlusion_query = 0;
    return hit != 0;
}

}  // namespace render
