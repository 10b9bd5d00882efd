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
// returns 0 or more to end the trace with that value, or -1 to go on, and
// `Leaf::end()` is the distance past which it finds nothing and answers
// `ray->hits`: the walk stops there. In the packed layout the sub-cell
// tables carry occupancy masks (octree/cells.h), and the walk passes over
// the sub-cells they know empty without reading their entries. All
// walking state lives in one Walker on the stack of walk_octree; nothing is
// allocated and nothing recursed.
#pragma once

#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>

#include "octree/cells.h"
#include "octree/node.h"
#include "trace/origin.h"

#if defined(__GNUC__)
#define KELP_WALK_STEP inline __attribute__((always_inline))
#else
#define KELP_WALK_STEP inline
#endif

namespace kelp {

// Levels the stack holds. A node is expanded only above max_depth and each
// sub-cell level is two octree levels, so no octree goes deeper than
// (kMaxDepthLimit + 1) / 2 sub-cell levels below its grid cells.
constexpr int kMaxLevels = 20;
static_assert((kMaxDepthLimit + 1) / 2 + 1 < kMaxLevels, "the level stack must hold every octree");

struct TraversalLevel {
    int index[3];
    double t_next[3];
    OctreeNode *node;
};

namespace walk_detail {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int kScale[3] = {1, 4, 16};

// The axis that crosses next: ties go to z before y before x.
inline int crossing_axis(double tx, double ty, double tz) {
    if (tx < ty && tx < tz) return 0;
    return ty < tz ? 1 : 2;
}

inline bool inside_node(int index, int axis) { return index >= 0 && index <= 3 * kScale[axis]; }

inline double min3(const double t[3]) {
    double m = t[0] < t[1] ? t[0] : t[1];
    return m < t[2] ? m : t[2];
}

// The slot of a sub-cell index: x + 4y + 16z, each a whole digit.
inline int slot_of(const int index[3]) { return index[0] + index[1] + index[2]; }

}  // namespace walk_detail

// One walk of one ray. The steps: set up the axes, enter the grid (at the
// origin's cell or where the ray reaches it), then look at the current cell,
// descend into it when it is expanded, and cross into the next cell, carrying
// up the level stack when the crossing leaves a node.
template <class Leaf>
class Walker {
  public:
    Walker(Ray *ray, Leaf &leaf)
        : ray_(ray), leaf_(leaf), octree_(ray->octree), end_(leaf.end()), top_(nullptr) {}

    int run() {
        if (ray_->cell_state < 0 && !locate_origin(ray_, octree_)) return 0;
        if (!set_up_axes()) return 0;
        set_up_levels();
        if (t_enter_ > end_) return ray_->hits;  // ends before it starts
        if (ray_->cell_state == 1) {
            enter_at_origin();
        } else {
            if (!enter_from_outside(ray_, octree_, step_, t_delta_, t_next_, cell_, t_enter_))
                return 0;
            if (t_enter_ > end_) return ray_->hits;  // reaches the grid past its end
            for (int a = 0; a < 3; ++a) index_[a] = cell_[a];
        }
        void *e = current_entry();
        for (;;) {
            if (e) {
                if (!is_leaf(e)) {
                    descend(static_cast<OctreeNode *>(e));
                    e = current_entry();
                    continue;
                }
                int r = leaf_.test(leaf_list(e), t_enter_, walk_detail::min3(t_next_));
                if (r >= 0) return r;
            }
            if (!cross_to_next(e)) return ray_->hits;
        }
    }

  private:
    // Per axis the step, the distance between crossings and the distance of
    // the next one. False when the ray cannot be walked: a component that
    // is not finite, no component outside +-1e-6 (too short to walk), or an
    // origin beyond the grid on an axis the ray moves away from or not at
    // all. A small component still moves the ray across cells: a ray from
    // far away drifts by it into neighbouring columns.
    KELP_WALK_STEP bool set_up_axes() {
        using walk_detail::kInfinity;
        const double size = octree_->grid.cell_size;
        bool walkable = false;
        for (int a = 0; a < 3; ++a) {
            const double d = ray_->direction[a];
            const int c = ray_->cell[a];
            cell_[a] = c;
            if (!std::isfinite(d)) return false;
            if (d > 1e-6 || d < -1e-6) walkable = true;
            // Below 1e-308 / size or so the distance between crossings is
            // no longer finite: such a component never crosses a wall.
            const double delta = d > 0 ? size / d : d < 0 ? -(size / d) : kInfinity;
            if (delta < kInfinity && d > 0) {
                if (c >= octree_->grid.cells[a]) return false;  // past the grid and moving away
                step_[a] = 1;
                t_delta_[a] = delta;
                t_next_[a] = (1.0 - ray_->cell_fraction[a]) * delta;
            } else if (delta < kInfinity) {
                if (c < 0) return false;
                step_[a] = -1;
                t_delta_[a] = delta;
                t_next_[a] = ray_->cell_fraction[a] * delta;
            } else {
                if (c < 0 || c >= octree_->grid.cells[a]) return false;  // runs beside the grid
                step_[a] = 0;
                t_delta_[a] = 0.0;
                // Never chosen to cross, however far the ray goes.
                t_next_[a] = kInfinity;
            }
        }
        return walkable;
    }

    // The origin's digits, the grid level's steps and the tables to read.
    KELP_WALK_STEP void set_up_levels() {
        // Ten cached levels of digits, finer ones computed when needed.
        const bool deep = (octree_->params.max_depth - octree_->grid.depth + 1) / 2 > 10;
        for (int a = 0; a < 3; ++a) digits_[a] = origin_digit_string(ray_, a, deep);
        computed_levels_ = 0;
        for (int a = 0; a < 3; ++a) level_delta_[0][a] = t_delta_[a];
        top_ = top_cell_table(octree_);
        memory_mode_ = octree_->params.memory_mode != 0;
        masked_ = octree_->params.packed_leaves != 0;
        current_ = octree_->memory.memblocks[0];
        level_ = 0;
        node_ = octree_->grid.root;
        t_enter_ = ray_->min_distance;
        column_x_ = -1;
        column_y_ = -1;
        column_ = nullptr;
    }

    // Origin inside the grid: descend from its cell by the origin's own
    // digits down to the sub-cell that holds it.
    KELP_WALK_STEP void enter_at_origin() {
        for (int a = 0; a < 3; ++a) index_[a] = cell_[a];
        void *e = fetch_top(index_);
        if (!e || is_leaf(e)) return;
        OctreeNode *c = static_cast<OctreeNode *>(e);
        enter_grid_cell(c);
        for (;;) {
            save_level();
            for (int a = 0; a < 3; ++a) {
                int digit = static_cast<int>((digits_[a] >> (2 * level_)) & 3);
                if (step_[a] != 0) {
                    int k = step_[a] > 0 ? 3 - digit : digit;
                    t_next_[a] -= k * level_delta_[level_ + 1][a];
                }
                index_[a] = digit * walk_detail::kScale[a];
            }
            ++level_;
            node_ = c;
            for (int a = 0; a < 3; ++a) t_delta_[a] = level_delta_[level_][a];
            e = fetch_sub(node_, walk_detail::slot_of(index_));
            if (!e || is_leaf(e)) return;
            c = static_cast<OctreeNode *>(e);
        }
    }

    // The entry of the current cell of the working level, built if need be.
    KELP_WALK_STEP void *current_entry() {
        if (level_ == 0) return fetch_top(index_);
        assert_inside_node();
        return fetch_sub(node_, walk_detail::slot_of(index_));
    }

    // Into expanded cell c, entering it where the ray entered the cell: the
    // whole sub-cells before that are skipped.
    KELP_WALK_STEP void descend(OctreeNode *c) {
        if (level_ == 0) enter_grid_cell(c);
        save_level();
        const double *sub_delta = level_delta_[level_ + 1];
        for (int a = 0; a < 3; ++a) {
            int digit;
            if (step_[a] != 0) {
                double whole = (t_next_[a] - t_enter_) / sub_delta[a];
                // NaN counts as 0 (no sub-cell skipped): 0 / 0, from a
                // direction the host wrote so long that its crossings are 0
                // apart. Made an int, it indexed far outside the table.
                int k = whole > 3.0 ? 3 : whole >= 0.0 ? static_cast<int>(whole) : 0;
                t_next_[a] -= k * sub_delta[a];
                digit = step_[a] > 0 ? 3 - k : k;
            } else {
                digit = static_cast<int>((digits_[a] >> (2 * level_)) & 3);
            }
            index_[a] = digit * walk_detail::kScale[a];
            t_delta_[a] = sub_delta[a];
        }
        ++level_;
        node_ = c;
    }

    // On from the current cell to the next one that holds something, its
    // entry in `e`. False when the ray leaves the grid, or enters a cell
    // past its end: a cell there could change no answer, so it is neither
    // fetched nor built. Most crossings enter an empty cell, so runs of
    // them are crossed with the working level's state in locals.
    KELP_WALK_STEP bool cross_to_next(void *&e) {
        do {
            if (!(level_ == 0 ? cross_grid_cells(e) : cross_subcells(e))) return false;
        } while (!e);
        return true;
    }

    // The crossings of the grid level up to the next cell that holds
    // something: true with its entry in `e`.
    KELP_WALK_STEP bool cross_grid_cells(void *&e) {
        double t0 = t_next_[0], t1 = t_next_[1], t2 = t_next_[2];
        int i0 = index_[0], i1 = index_[1], i2 = index_[2];
        const double d0 = t_delta_[0], d1 = t_delta_[1], d2 = t_delta_[2];
        const int *const cells = octree_->grid.cells;
        void **column = i0 == column_x_ && i1 == column_y_ ? column_ : top_[i0][i1];
        for (;;) {
            const int a = walk_detail::crossing_axis(t0, t1, t2);
            const double t = a == 0 ? t0 : a == 1 ? t1 : t2;
            if (t > end_) return false;
            if (a == 0) {
                t0 += d0;
                i0 += step_[0];
                if (i0 < 0 || i0 >= cells[0]) return false;
                column = top_[i0][i1];
            } else if (a == 1) {
                t1 += d1;
                i1 += step_[1];
                if (i1 < 0 || i1 >= cells[1]) return false;
                column = top_[i0][i1];
            } else {
                t2 += d2;
                i2 += step_[2];
                if (i2 < 0 || i2 >= cells[2]) return false;
            }
            e = column[i2];
            if (is_not_built(e)) e = fetch_top_cell(octree_, i0, i1, i2);
            if (e) {
                settle(t, t0, t1, t2, i0, i1, i2);
                column_x_ = i0, column_y_ = i1, column_ = column;
                return true;
            }
        }
    }

    // The crossings of a sub-cell level up to the next sub-cell that holds
    // something (true, its entry in `e`), or out of the node: then the
    // crossing is carried up the stack (carry_up), and `e` is the entry
    // the walk resumes at, which may be empty.
    KELP_WALK_STEP bool cross_subcells(void *&e) {
        double t0 = t_next_[0], t1 = t_next_[1], t2 = t_next_[2];
        int i0 = index_[0], i1 = index_[1], i2 = index_[2];
        const double d0 = t_delta_[0], d1 = t_delta_[1], d2 = t_delta_[2];
        const int s0 = step_[0], s1 = step_[1] * walk_detail::kScale[1],
                  s2 = step_[2] * walk_detail::kScale[2];
        OctreeNode *const n = node_;
        void **const table = n->subcells;
        const uint64_t mask = masked_ ? subcell_mask(n) : ~uint64_t(0);
        for (;;) {
            const int a = walk_detail::crossing_axis(t0, t1, t2);
            const double t = a == 0 ? t0 : a == 1 ? t1 : t2;
            if (t > end_) return false;
            bool inside;
            if (a == 0) {
                t0 += d0;
                i0 += s0;
                inside = walk_detail::inside_node(i0, 0);
            } else if (a == 1) {
                t1 += d1;
                i1 += s1;
                inside = walk_detail::inside_node(i1, 1);
            } else {
                t2 += d2;
                i2 += s2;
                inside = walk_detail::inside_node(i2, 2);
            }
            if (inside) {
                const int slot = i0 + i1 + i2;
                if (!((mask >> slot) & 1)) continue;
                e = table[slot];
                if (is_not_built(e)) e = fetch_subcell(n, octree_, slot, current_);
                if (!e) continue;
            }
            settle(t, t0, t1, t2, i0, i1, i2);
            if (inside) return true;
            if (!carry_up(a)) return false;
            e = current_entry();
            return true;
        }
    }

    // The working level's state back from the locals of a run of crossings:
    // the cell entered at distance t.
    KELP_WALK_STEP void settle(double t, double t0, double t1, double t2, int i0, int i1, int i2) {
        t_enter_ = t;
        t_next_[0] = t0, t_next_[1] = t1, t_next_[2] = t2;
        index_[0] = i0, index_[1] = i1, index_[2] = i2;
    }

    // The crossing along axis a left the working level's node: carry the
    // step up the stack to the first level that stays inside its node (or
    // to the grid), then rebuild the path down from there. Resumes at the
    // working level in the neighbouring node, or at the shallower level
    // whose cell is a leaf or empty. False when the ray leaves the grid.
    bool carry_up(int a) {
        const int inc = step_[a] * walk_detail::kScale[a];
        const int wrap = 3 * walk_detail::kScale[a];
        int absorbed = 0;
        for (int k = level_ - 1; k >= 1; --k) {
            stack_[k].index[a] += inc;
            if (walk_detail::inside_node(stack_[k].index[a], a)) {
                absorbed = k;
                break;
            }
            stack_[k].index[a] &= wrap;
        }
        OctreeNode *last = nullptr;  // the node fetched last on the way down
        if (absorbed == 0) {
            TraversalLevel &grid = stack_[0];
            const int moved = grid.index[a] + step_[a];
            grid.index[a] = moved;
            if (moved < 0 || moved >= octree_->grid.cells[a]) return false;
            grid.t_next[a] += level_delta_[0][a];
            void *g = fetch_top_after(a, moved);
            if (!g || is_leaf(g)) {
                resume_at(0);
                return true;
            }
            last = static_cast<OctreeNode *>(g);
            enter_grid_cell(last);
            stack_[1].node = last;
            absorbed = 1;
        }
        for (int k = absorbed; k < level_; ++k) {
            TraversalLevel &lv = stack_[k];
            lv.t_next[a] += level_delta_[k][a];
            void *f = fetch_sub(lv.node, walk_detail::slot_of(lv.index));
            if (!f || is_leaf(f)) {
                resume_at(k);
                return true;
            }
            last = static_cast<OctreeNode *>(f);
            stack_[k + 1].node = last;
        }
        node_ = last;
        index_[a] &= wrap;
        return true;
    }

    // Continues at a shallower level, on the slot the carry reached.
    KELP_WALK_STEP void resume_at(int level) {
        level_ = level;
        const TraversalLevel &lv = stack_[level];
        for (int k = 0; k < 3; ++k) {
            index_[k] = lv.index[k];
            t_next_[k] = lv.t_next[k];
            t_delta_[k] = level_delta_[level][k];
        }
        node_ = lv.node;
    }

    // Before descending: keep this level's place, and know the next level's
    // steps.
    KELP_WALK_STEP void save_level() {
        assert(level_ + 1 < kMaxLevels && "the depth limit keeps the stack from filling");
        TraversalLevel &saved = stack_[level_];
        for (int a = 0; a < 3; ++a) {
            saved.index[a] = index_[a];
            saved.t_next[a] = t_next_[a];
        }
        saved.node = node_;
        if (level_ + 1 > computed_levels_) {
            for (int a = 0; a < 3; ++a)
                level_delta_[level_ + 1][a] = level_delta_[level_][a] * 0.25;
            computed_levels_ = level_ + 1;
        }
    }

    // The column of the table the walk is in: crossings along z, the most
    // common at level 0 in flat scenes, then cost one load instead of three.
    KELP_WALK_STEP void *fetch_top(const int at[3]) {
        assert(at[0] >= 0 && at[0] < octree_->grid.cells[0] && at[1] >= 0 &&
               at[1] < octree_->grid.cells[1] && at[2] >= 0 && at[2] < octree_->grid.cells[2]);
        if (at[0] != column_x_ || at[1] != column_y_) {
            column_x_ = at[0];
            column_y_ = at[1];
            column_ = top_[column_x_][column_y_];
        }
        void *e = column_[at[2]];
        if (is_not_built(e)) e = fetch_top_cell(octree_, at[0], at[1], at[2]);
        return e;
    }

    // The grid cell that a carry reaches, one step along axis a to `moved`
    // from the cell whose column is the walk's: only a step along x or y
    // changes the column, and the coordinates come from the step, not from
    // the index just written (a wide load over a narrow store would wait
    // for it).
    KELP_WALK_STEP void *fetch_top_after(int a, int moved) {
        if (a == 0) {
            column_x_ = moved;
            column_ = top_[column_x_][column_y_];
        } else if (a == 1) {
            column_y_ = moved;
            column_ = top_[column_x_][column_y_];
        }
        const int z = a == 2 ? moved : stack_[0].index[2];
        assert(column_x_ == stack_[0].index[0] && column_y_ == stack_[0].index[1] &&
               z == stack_[0].index[2]);
        void *e = column_[z];
        if (is_not_built(e)) e = fetch_top_cell(octree_, column_x_, column_y_, z);
        return e;
    }

    // Null without reading the entry where the node's mask knows it empty.
    KELP_WALK_STEP void *fetch_sub(OctreeNode *n, int slot) {
        assert(slot >= 0 && slot < kSubcells);
        if (masked_ && !((subcell_mask(n) >> slot) & 1)) return nullptr;
        void *e = n->subcells[slot];
        if (is_not_built(e)) e = fetch_subcell(n, octree_, slot, current_);
        return e;
    }

    // A grid cell's memblock is the one its sub-cells are built from, and in
    // memory-saving mode entering the cell keeps its memblock young.
    KELP_WALK_STEP void enter_grid_cell(OctreeNode *cell_node) {
        if (memory_mode_) {
            current_ = subcell_owner(cell_node);
            current_->last_used = octree_->trace.ray_counter;
        }
    }

    KELP_WALK_STEP void assert_inside_node() const {
        for (int a = 0; a < 3; ++a) {
            assert(walk_detail::inside_node(index_[a], a) &&
                   index_[a] % walk_detail::kScale[a] == 0);
            (void)a;
        }
    }

    Ray *const ray_;
    Leaf &leaf_;
    Octree *const octree_;
    const double end_;  // past this distance the leaf test finds nothing

    // The working level and its per-axis state.
    int level_;
    int step_[3];
    int cell_[3];
    int index_[3];
    double t_delta_[3];
    double t_next_[3];
    double t_enter_;
    OctreeNode *node_;

    uint64_t digits_[3];  // the origin's base-4 digits per axis, level by level
    TraversalLevel stack_[kMaxLevels];
    double level_delta_[kMaxLevels][3];
    int computed_levels_;  // levels 1 .. computed_levels_ have their t_delta

    void ****top_;
    bool memory_mode_;
    bool masked_;  // the sub-cell tables have occupancy masks
    Memblock *current_;
    int column_x_, column_y_;
    void **column_;
};

// Walks `ray` through its locked octree, which the caller has already
// counted the ray in. Returns the leaf test's final value, `ray->hits` when
// the ray leaves the grid, or 0 when it cannot reach the grid.
template <class Leaf>
KELP_WALK_STEP int walk_octree(Ray *ray, Leaf &leaf) {
    Walker<Leaf> walker(ray, leaf);
    return walker.run();
}

}  // namespace kelp

#undef KELP_WALK_STEP
