// Where a ray's origin lies in the top-level grid, and where a ray from
// outside the grid enters it.
#pragma once

#include <cmath>
#include <cstdint>

#include "frame/octree.h"

namespace kelp {

// A cell index this far from the grid is stored clamped: its exact value
// would not fit an int, and the walk then enters by clipping instead of
// counting walls from the origin's cell.
constexpr int kFarCell = 1 << 30;

// Walls a ray from a cell nearer than kFarCell may cross before it enters:
// one that would cross more misses the grid on that axis, which has far
// fewer than 2^24 cells, and the count still fits an int.
constexpr double kMostWalls = double(kFarCell) + double(1 << 24);

// Per unit of a grid coordinate's size, how far a face of the grid (its
// corner plus its extent, each rounded) may lie from the wall the origin's
// cell places there: a few units in the last place.
constexpr double kFaceRounding = 4.0 / 9007199254740992.0;  // 4 * 2^-53

// Fills the ray's cell cache. Returns false (cache left unset) when the
// origin has a non-finite coordinate or the grid has no size.
inline bool locate_origin(Ray *ray, const Octree *octree) {
    const double inv = 1.0 / octree->grid.cell_size;
    int state = 1;
    for (int a = 0; a < 3; ++a) {
        double f = (ray->origin[a] - octree->grid.origin[a]) * inv;
        if (!std::isfinite(f)) return false;
        int c;
        double fraction;
        if (f >= kFarCell || f <= -kFarCell) {
            c = f > 0 ? kFarCell : -kFarCell;
            fraction = 0.0;
        } else {
            c = static_cast<int>(f);
            if (f < 0) c -= 1;  // a negative whole number too: such an origin is outside anyway
            fraction = f - c;
        }
        double scaled = fraction * 1048576.0;
        int q = scaled <= 0.0 ? 0 : scaled >= 1048575.0 ? 0xFFFFF : static_cast<int>(scaled);
        // Ten base-4 digits, the first subdivision level in bits 0-1.
        int digits = 0;
        for (int k = 0; k < 10; ++k) digits |= ((q >> (18 - 2 * k)) & 3) << (2 * k);
        ray->cell[a] = c;
        ray->cell_fraction[a] = fraction;
        ray->cell_digits[a] = digits;
        if (c < 0 || c >= octree->grid.cells[a]) state = 0;
    }
    ray->cell_state = state;
    return true;
}

// The origin's digits along one axis, one level per two bits: the ten cached
// levels, then the finer levels that deep octrees reach, from cell_fraction.
inline uint64_t origin_digit_string(const Ray *ray, int axis, bool deep) {
    uint64_t s = static_cast<uint32_t>(ray->cell_digits[axis]) & 0xFFFFF;
    if (!deep) return s;
    double scaled = ray->cell_fraction[axis] * 1099511627776.0;  // 2^40
    uint64_t q = scaled <= 0.0               ? 0
                 : scaled >= 1099511627775.0 ? 0xFFFFFFFFFFull
                                             : static_cast<uint64_t>(scaled);
    for (int k = 10; k < 20; ++k) s |= ((q >> (38 - 2 * k)) & 3) << (2 * k);
    return s;
}

// Whether the ray, whose origin lies outside the grid, reaches it; if so
// sets t_enter and moves cell and t_next to the entry cell.
inline bool enter_from_outside(const Ray *ray, const Octree *octree, const int step[3],
                               const double t_delta[3], double t_next[3], int cell[3],
                               double &t_enter) {
    double best = -1.0;
    int entry = -1;
    bool far = false;
    for (int a = 0; a < 3; ++a) {
        if (step[a] == 0) continue;
        double face =
            step[a] > 0 ? octree->grid.origin[a] : octree->grid.origin[a] + octree->grid.extent[a];
        double t = (face - ray->origin[a]) / ray->direction[a];
        if (entry < 0 ? (a == 0 || t > best) : t > best) {
            best = t;
            entry = a;
        }
        if (cell[a] >= kFarCell || cell[a] <= -kFarCell) far = true;
    }
    if (entry < 0) return false;
    t_enter = best;

    for (int a = 0; a < 3; ++a) {
        if (step[a] == 0) continue;
        const int count = octree->grid.cells[a];
        int c = cell[a];
        if (far) {
            // Clip: locate the entry point directly.
            if (a == entry) {
                c = step[a] > 0 ? 0 : count - 1;
            } else {
                double p = (ray->origin[a] + t_enter * ray->direction[a] - octree->grid.origin[a]) /
                           octree->grid.cell_size;
                double fl = std::floor(p);
                if (!(fl >= -1.0 && fl <= count)) return false;
                c = fl < 0 ? 0 : fl >= count ? count - 1 : static_cast<int>(fl);
            }
            double wall =
                octree->grid.origin[a] + (c + (step[a] > 0 ? 1 : 0)) * octree->grid.cell_size;
            t_next[a] = (wall - ray->origin[a]) / ray->direction[a];
        } else {
            int n;
            if (a == entry) {
                // t_enter lies on one of these walls: round.
                double walls = (t_enter - t_next[a]) / t_delta[a] + 1.5;
                if (!(walls < kMostWalls)) return false;
                n = static_cast<int>(walls);
            } else if (t_enter >= t_next[a]) {
                double walls = (t_enter - t_next[a]) / t_delta[a];
                if (!(walls < kMostWalls)) return false;
                n = static_cast<int>(walls) + 1;
                // A ray grazing a face must not be lost to rounding: clamp
                // to the first or last cell.
                if (step[a] > 0 && c + n < 0) n = -c;
                if (step[a] < 0 && c - n >= count) n = c - (count - 1);
            } else {
                n = 0;
                // The wall computed from the origin's cell and the face
                // computed from the grid can disagree by a rounding error
                // (of the face's coordinate, far from 0): a ray that enters
                // the grid right at an edge reaches that wall at t_enter,
                // and is not to be lost outside the grid.
                const double face_rounding =
                    kFaceRounding * (std::fabs(octree->grid.origin[a]) + octree->grid.extent[a]) /
                    std::fabs(ray->direction[a]);
                if ((c < 0 || c >= count) &&
                    t_next[a] - t_enter <= 1e-9 * (t_delta[a] + t_enter) + face_rounding)
                    n = 1;
            }
            c += step[a] * n;
            t_next[a] += n * t_delta[a];
        }
        if (c < 0 || c >= count) return false;
        cell[a] = c;
    }
    return true;
}

}  // namespace kelp
