// The octree walk shared by every trace call.
//
// The walk visits cells strictly front to back: first the top-level grid
// (level 0), then the 4 x 4 x 4 sub-cells of each expanded node (levels 1
// and deeper), descending into expanded cells and carrying a crossing up the
// level stack when it leaves a node, like a carry in addition. Every leaf is
// tested inside a window of distances that belongs to it alone, so the first
// leaf that answers answers for the whole ray.
//
// The leaf test is a compile-time policy: `Leaf::test(list, t_enter, t_exit)`
// returns 0 or more to end the trace with that value, or -1 to go on. All
// walking state lives in locals; nothing is allocated and nothing recursed.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "octree/node.h"
#include "trace/origin.h"

namespace kelp {

// Deepest sub-cell level the stack holds; the depth limit keeps every
// octree within it (at most 13 sub-cell levels below a grid cell).
constexpr int kMaxLevels = 20;

struct TraversalLevel {
    int index[3];
    double t_next[3];
    OctreeNode *node;
};

namespace walk_detail {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int kScale[3] = {1, 4, 16};

// The axis that crosses next: ties go to z before y before x.
inline int crossing_axis(const double t_next[3]) {
    if (t_next[0] < t_next[1] && t_next[0] < t_next[2]) return 0;
    return t_next[1] < t_next[2] ? 1 : 2;
}

inline bool inside_node(int index, int axis) { return index >= 0 && index <= 3 * kScale[axis]; }

inline double min3(const double t[3]) {
    double m = t[0] < t[1] ? t[0] : t[1];
    return m < t[2] ? m : t[2];
}

}  // namespace walk_detail

// Walks `ray` through its locked octree, which the caller has already
// counted the ray in. Returns the leaf test's final value, `ray->hits` when
// the ray leaves the grid, or 0 when it cannot reach the grid.
template <class Leaf>
int walk_octree(Ray *ray, Leaf &leaf) {
    using namespace walk_detail;
    Octree *octree = ray->octree;

    if (ray->cell_state < 0 && !locate_origin(ray, octree)) return 0;

    // Per-axis set-up.
    int step[3];
    double t_delta[3], t_next[3];
    int cell[3] = {ray->cell[0], ray->cell[1], ray->cell[2]};
    const double size = octree->grid.cell_size;
    bool moves = false;
    for (int a = 0; a < 3; ++a) {
        double d = ray->direction[a];
        int c = cell[a];
        if (d > 1e-6) {
            if (c >= octree->grid.cells[a]) return 0;  // past the grid and moving away
            step[a] = 1;
            t_delta[a] = size / d;
            t_next[a] = (1.0 - ray->cell_fraction[a]) * t_delta[a];
            moves = true;
        } else if (d < -1e-6) {
            if (c < 0) return 0;
            step[a] = -1;
            t_delta[a] = -(size / d);
            t_next[a] = ray->cell_fraction[a] * t_delta[a];
            moves = true;
        } else {
            if (c < 0 || c >= octree->grid.cells[a]) return 0;  // runs beside the grid
            step[a] = 0;
            t_delta[a] = 0.0;
            // Never chosen to cross, however far the ray goes.
            t_next[a] = kInfinity;
        }
    }
    // A direction with no component outside +-1e-6 (or NaN) cannot be walked.
    if (!moves) return 0;

    // The origin's digit strings, ten cached levels and finer ones after.
    const bool deep = (octree->params.max_depth - octree->grid.depth + 1) / 2 > 10;
    uint64_t digits[3];
    for (int a = 0; a < 3; ++a) digits[a] = origin_digit_string(ray, a, deep);

    TraversalLevel stack[kMaxLevels];
    double level_delta[kMaxLevels][3];
    int computed_levels = 0;  // levels 1 .. computed_levels have their t_delta
    for (int a = 0; a < 3; ++a) level_delta[0][a] = t_delta[a];

    void ****top = top_cell_table(octree);
    OctreeNode *const root = octree->grid.root;
    const bool memory_mode = octree->params.memory_mode != 0;
    Memblock *current = octree->memory.memblocks[0];

    int level = 0;
    int index[3];
    OctreeNode *node = root;
    double t_enter = ray->min_distance;

    // The column of the table the walk is in: crossings along z, the most
    // common at level 0 in flat scenes, then cost one load instead of three.
    int column_x = -1, column_y = -1;
    void **column = nullptr;
    auto fetch_top = [&](const int at[3]) -> void * {
        if (at[0] != column_x || at[1] != column_y) {
            column_x = at[0];
            column_y = at[1];
            column = top[column_x][column_y];
        }
        void *e = column[at[2]];
        if (is_not_built(e)) e = fetch_top_cell(octree, at[0], at[1], at[2]);
        return e;
    };
    auto fetch_sub = [&](OctreeNode *n, int slot) -> void * {
        void *e = n->subcells[slot];
        if (is_not_built(e)) e = fetch_subcell(n, octree, slot, current);
        return e;
    };
    auto enter_grid_cell = [&](OctreeNode *cell_node) {
        if (memory_mode) {
            current = subcell_owner(cell_node);
            current->last_used = octree->trace.ray_counter;
        }
    };
    auto ensure_level = [&](int l) {
        if (l > computed_levels) {
            for (int a = 0; a < 3; ++a) level_delta[l][a] = level_delta[l - 1][a] * 0.25;
            computed_levels = l;
        }
    };

    // Before descending: keep this level's place, and know the next level's steps.
    auto save_level = [&] {
        TraversalLevel &saved = stack[level];
        for (int a = 0; a < 3; ++a) {
            saved.index[a] = index[a];
            saved.t_next[a] = t_next[a];
        }
        saved.node = node;
        ensure_level(level + 1);
    };

    if (ray->cell_state == 1) {
        // Origin inside the grid: descend from its cell by its own digits.
        for (int a = 0; a < 3; ++a) index[a] = cell[a];
        void *e = fetch_top(index);
        if (e && !is_leaf(e)) {
            OctreeNode *c = static_cast<OctreeNode *>(e);
            enter_grid_cell(c);
            for (;;) {
                save_level();
                int slot = 0;
                for (int a = 0; a < 3; ++a) {
                    int digit = static_cast<int>((digits[a] >> (2 * level)) & 3);
                    if (step[a] != 0) {
                        int k = step[a] > 0 ? 3 - digit : digit;
                        t_next[a] -= k * level_delta[level + 1][a];
                    }
                    index[a] = digit * kScale[a];
                    slot += index[a];
                }
                ++level;
                node = c;
                for (int a = 0; a < 3; ++a) t_delta[a] = level_delta[level][a];
                e = fetch_sub(node, slot);
                if (!e || is_leaf(e) || level + 1 >= kMaxLevels) break;
                c = static_cast<OctreeNode *>(e);
            }
        }
    } else {
        // Origin outside: find where the ray reaches the grid's near faces.
        if (!enter_from_outside(ray, octree, step, t_delta, t_next, cell, t_enter)) return 0;
        for (int a = 0; a < 3; ++a) index[a] = cell[a];
    }

    for (;;) {
        // Look at the current cell of the working level.
        void *e;
        if (level == 0) {
            e = fetch_top(index);
        } else {
            e = fetch_sub(node, index[0] + index[1] + index[2]);
        }
        if (e) {
            if (is_leaf(e)) {
                int r = leaf.test(leaf_list(e), t_enter, min3(t_next));
                if (r >= 0) return r;
            } else if (level + 1 < kMaxLevels) {
                // Descend into the expanded cell, entering it where the ray
                // entered the cell: skip the whole sub-cells before that.
                OctreeNode *c = static_cast<OctreeNode *>(e);
                if (level == 0) enter_grid_cell(c);
                save_level();
                const double *sub_delta = level_delta[level + 1];
                for (int a = 0; a < 3; ++a) {
                    int digit;
                    if (step[a] != 0) {
                        double whole = (t_next[a] - t_enter) / sub_delta[a];
                        int k = whole > 3.0 ? 3 : whole < 0.0 ? 0 : static_cast<int>(whole);
                        t_next[a] -= k * sub_delta[a];
                        digit = step[a] > 0 ? 3 - k : k;
                    } else {
                        digit = static_cast<int>((digits[a] >> (2 * level)) & 3);
                    }
                    index[a] = digit * kScale[a];
                    t_delta[a] = sub_delta[a];
                }
                ++level;
                node = c;
                continue;
            }
        }

        // Cross into the next cell of this level.
        int a = crossing_axis(t_next);
        t_enter = t_next[a];
        t_next[a] += t_delta[a];
        if (level == 0) {
            index[a] += step[a];
            if (index[a] < 0 || index[a] >= octree->grid.cells[a]) return ray->hits;
            continue;
        }
        index[a] += step[a] * kScale[a];
        if (inside_node(index[a], a)) continue;

        // Leaving the node: carry the step up the stack.
        const int inc = step[a] * kScale[a];
        const int wrap = 3 * kScale[a];
        int absorbed = 0;
        for (int k = level - 1; k >= 1; --k) {
            stack[k].index[a] += inc;
            if (inside_node(stack[k].index[a], a)) {
                absorbed = k;
                break;
            }
            stack[k].index[a] &= wrap;
        }
        int resume = -1;
        OctreeNode *last = nullptr;  // the record fetched last on the way down
        if (absorbed == 0) {
            TraversalLevel &grid = stack[0];
            grid.index[a] += step[a];
            if (grid.index[a] < 0 || grid.index[a] >= octree->grid.cells[a]) return ray->hits;
            grid.t_next[a] += level_delta[0][a];
            void *g = fetch_top(grid.index);
            if (!g || is_leaf(g)) {
                resume = 0;
            } else {
                last = static_cast<OctreeNode *>(g);
                enter_grid_cell(last);
                stack[1].node = last;
                absorbed = 1;
            }
        }
        if (resume < 0) {
            // Rebuild the path below the level that absorbed the carry.
            for (int k = absorbed; k < level; ++k) {
                TraversalLevel &lv = stack[k];
                lv.t_next[a] += level_delta[k][a];
                void *f = fetch_sub(lv.node, lv.index[0] + lv.index[1] + lv.index[2]);
                if (!f || is_leaf(f)) {
                    resume = k;
                    break;
                }
                last = static_cast<OctreeNode *>(f);
                stack[k + 1].node = last;
            }
        }
        if (resume < 0) {
            // Reached the working level again, in the neighbouring node.
            node = last;
            index[a] &= wrap;
            continue;
        }
        // Resume at a shallower level, on the slot just reached.
        level = resume;
        const TraversalLevel &lv = stack[level];
        for (int k = 0; k < 3; ++k) {
            index[k] = lv.index[k];
            t_next[k] = lv.t_next[k];
            t_delta[k] = level_delta[level][k];
        }
        node = lv.node;
    }
}

}  // namespace kelp
