// The soak's stream of queries, like a renderer's over hours: views that
// move over the scene (so that the octree grows everywhere, ages and is
// rebuilt), each with primary rays, shadow and visibility rays toward a
// light, multi-hit rays and incoherent rays across the whole scene.
//
// Everything is a pure function of the query index, so that the limited
// and the unlimited octree are asked exactly the same.
#pragma once

#include <cmath>
#include <cstdint>

namespace kelp_soak {

enum class Kind { kNearest, kNearestNoRecord, kShadow, kVisibility, kMulti, kCount };

// One query: a ray (origin, direction, limit), or a segment for visibility.
struct Query {
    Kind kind;
    double origin[3];
    double direction[3];  // not normalised; KeLP_set_ray_direction does that
    double limit;
    double to[3];  // the far end of a visibility segment
};

inline double unit_hash(uint64_t a, uint64_t b) {
    uint64_t x = a * 0x9E3779B97F4A7C15ull + b * 0xBF58476D1CE4E5B9ull + 0x94D049BB133111EBull;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<double>(x >> 11) * (1.0 / 9007199254740992.0);
}

// Queries over a scene in the unit cube (the terrain fills its floor).
class QueryStream {
  public:
    // Queries per view: a view covers a patch of the scene for this long,
    // then moves on, so that old parts of the octree age out.
    static constexpr uint64_t kViewLength = 20000;

    explicit QueryStream(uint64_t seed) : seed_(seed) {}

    Query at(uint64_t i) const {
        const uint64_t view = i / kViewLength;
        auto h = [&](uint64_t k) { return unit_hash(seed_ + view * 131, k); };
        auto r = [&](uint64_t k) { return unit_hash(seed_ ^ (i * 2654435761u), k); };
        // The view: a patch of the scene, an eye above it, a light.
        const double cx = h(1), cy = h(2), radius = 0.03 + 0.25 * h(3);
        const double eye[3] = {cx + 0.6 * (h(4) - 0.5), cy + 0.6 * (h(5) - 0.5), 0.4 + h(6)};
        const double light[3] = {h(7), h(8), 1.5 + h(9)};
        // A point of the patch, at a random height in the unit cube.
        const double angle = 6.283185307179586 * r(1), rho = radius * std::sqrt(r(2));
        const double target[3] = {cx + rho * std::cos(angle), cy + rho * std::sin(angle), r(3)};

        Query q{};
        const uint64_t slot = i % 8;
        if (slot == 7) {
            // Incoherent: anywhere in and around the cube, any direction.
            q.kind = (i / 8) % 2 ? Kind::kNearest : Kind::kNearestNoRecord;
            for (int a = 0; a < 3; ++a) {
                q.origin[a] = 1.4 * r(10 + a) - 0.2;
                q.direction[a] = r(20 + a) - 0.5;
            }
            q.limit = (i / 16) % 3 ? 1e20 : 0.5 * r(30);
            return q;
        }
        for (int a = 0; a < 3; ++a) {
            q.origin[a] = eye[a];
            q.direction[a] = target[a] - eye[a];
        }
        q.limit = 1e20;
        switch (slot) {
        case 0:
        case 1:
        case 2:
            q.kind = Kind::kNearest;
            break;
        case 3:  // toward the light from the patch's point
        case 4:
            q.kind = Kind::kShadow;
            for (int a = 0; a < 3; ++a) {
                q.origin[a] = target[a];
                q.direction[a] = light[a] - target[a];
            }
            q.limit = std::sqrt(q.direction[0] * q.direction[0] + q.direction[1] * q.direction[1] +
                                q.direction[2] * q.direction[2]);
            break;
        case 5:
            q.kind = Kind::kVisibility;
            for (int a = 0; a < 3; ++a) {
                q.origin[a] = target[a];
                q.to[a] = slot % 2 ? eye[a] : light[a];
            }
            break;
        default:
            q.kind = Kind::kMulti;
            break;
        }
        return q;
    }

  private:
    uint64_t seed_;
};

}  // namespace kelp_soak
