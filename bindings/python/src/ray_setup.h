// How one row of the binding's arrays becomes a Ray: the one rule shared by
// the module and by the plain C-interface host its tests compare it with.
#ifndef KELP_PYTHON_RAY_SETUP_H
#define KELP_PYTHON_RAY_SETUP_H

#include <cmath>
#include <cstring>

#include "KeLP.h"

namespace kelp_python {

// Writes the unit vector of d into unit and returns true, or returns false
// when d has no direction (zero, NaN or infinite components): that row is a
// miss and nothing is traced. A unit d comes back bit for bit, and the
// library keeps a direction this close to unit length as it is, so every
// distance is measured in the scene's own units whatever |d| was.
inline bool unit_direction(const double d[3], double unit[3]) {
    double largest = 0;
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(d[a])) return false;
        largest = std::fmax(largest, std::fabs(d[a]));
    }
    if (largest == 0) return false;
    double v[3] = {d[0], d[1], d[2]};
    double squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (!std::isnormal(squared) || !std::isfinite(squared)) {
        // Squares that overflow or fall below the normal range: scale first.
        for (double &c : v) c /= largest;
        squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    }
    const double length = std::sqrt(squared);
    for (int a = 0; a < 3; ++a) unit[a] = v[a] / length;
    return true;
}

// Sets up ray to start at origin along the unit direction. Returns false for
// a row that traces nothing, and leaves the ray as it was: a non-finite
// origin or a NaN or negative limit.
//
// A ray kept from row to row keeps the cell of its origin that the library
// cached while the origin is bit for bit the one it last traced from on this
// octree (rows from one camera or one sensor): the cell is worked out from
// the origin and the grid alone.
inline bool start_ray(Ray &ray, Octree *octree, const double origin[3], const double unit[3],
                      double max_distance) {
    if (!(max_distance >= 0)) return false;
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(origin[a])) return false;
    const bool same_origin = ray.octree == octree && ray.cell_state >= 0 &&
                             std::memcmp(ray.origin, origin, sizeof ray.origin) == 0;
    for (int a = 0; a < 3; ++a) ray.origin[a] = origin[a];
    KeLP_set_ray_direction(&ray, unit[0], unit[1], unit[2]);
    ray.max_distance = max_distance;
    ray.ignored_surface = -1;
    ray.octree = octree;
    if (!same_origin) ray.cell_state = -1;
    return true;
}

// Multi-hit classification: every surface passes. The library already
// reports a surface met on the wall between two leaves once.
inline int pass_through(Ray *) { return 1; }

}  // namespace kelp_python

#endif
