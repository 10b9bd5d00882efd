// The ray queries that shading asks for. kelp-render answers them with the
// library; the tests answer the same questions by brute force, so that both
// pictures come out of the same shading code.
#pragma once

#include "vec3.h"

namespace render {

struct Hit {
    Vec3 point;
    Vec3 normal;        // unit plane normal, oriented by the triangle's vertex order
    double weights[3];  // barycentric weights of the triangle's three vertices
    double distance;
    int surface;
};

class Tracer {
  public:
    virtual ~Tracer() = default;
    // Nearest surface along the ray (unit `dir`), `ignore` left out.
    virtual bool nearest(const Vec3 &origin, const Vec3 &dir, int ignore, Hit &hit) = 0;
    // The surfaces along the ray, nearest first, through every transparent
    // one up to and including the first opaque one; at most `capacity`.
    // Returns their number; `stopped` tells whether the last is opaque.
    virtual int layers(const Vec3 &origin, const Vec3 &dir, int ignore, Hit *out, int capacity,
                       bool &stopped) = 0;
    // Whether an opaque surface lies on the ray within `distance`.
    virtual bool shadow(const Vec3 &origin, const Vec3 &dir, double distance, int ignore) = 0;
    // Whether an opaque surface lies between two points.
    virtual bool blocked(const Vec3 &from, const Vec3 &to) = 0;
    // Whether an opaque surface lies on the ray within `distance`; asked
    // with the nearest-hit query (ambient occlusion, incoherent rays).
    virtual bool occluded(const Vec3 &origin, const Vec3 &dir, double distance, int ignore) = 0;
};

}  // namespace render
