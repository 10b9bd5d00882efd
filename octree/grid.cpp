#include "octree/grid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "octree/node.h"
#include "scene/surface_table.h"

namespace kelp {
namespace {

// Every product of three cell counts of a grid that is at least one cell
// thick on each axis stays below 8 x wanted (each count is below extent /
// cell + 1, at most twice extent / cell). Only flat or thin scenes exceed
// it; their cells grow by this factor until the table is that small again.
constexpr double kFlatGrowth = 1.01;

// Truncation toward zero that cannot overflow an int, with NaN as 0.
int to_count(double v) {
    if (!(v > 0)) return 0;
    if (v >= INT_MAX) return INT_MAX;
    return static_cast<int>(v);
}

// An axis without a finite interval (no finite vertex on it, or a box that
// was never declared) is taken as the single coordinate 0, so that such a
// scene locks like one whose vertices all coincide.
void collapse_empty_axes(Octree *octree) {
    for (int a = 0; a < 3; ++a) {
        double lo = octree->scene.bbox_min[a], hi = octree->scene.bbox_max[a];
        if (!(std::isfinite(lo) && std::isfinite(hi) && lo <= hi))
            octree->scene.bbox_min[a] = octree->scene.bbox_max[a] = 0;
    }
}

// Cells per axis for cell size l: the extent rounded to whole cells, where
// an extent that exceeds whole cells by less than 0.001 of a cell is rounded
// down, unless that would leave a declared vertex above the grid's upper face.
void count_cells(const Octree *octree, double l, const double declared_max[3], int cells[3]) {
    for (int a = 0; a < 3; ++a) {
        int k = to_count(octree->grid.extent[a] / l + 0.999);
        if (k <= 0) k = 1;
        if (octree->grid.origin[a] + k * l < declared_max[a] && k < INT_MAX) ++k;
        cells[a] = k;
    }
}

int64_t cell_product(const int cells[3]) {
    // Each count is at most wanted + 2 <= 1000002 unless l is not finite;
    // saturate so that the product of three ints cannot overflow.
    int64_t p = 1;
    for (int a = 0; a < 3; ++a) {
        p *= cells[a];
        if (p > (int64_t(1) << 40)) return int64_t(1) << 40;
    }
    return p;
}

}  // namespace

int64_t wanted_cells(const Octree *octree) {
    double cap = octree->params.memory_mode ? 1000 : 1000000;
    double h = std::trunc(static_cast<double>(octree->scene.surface_count) /
                          octree->params.surface_threshold);
    if (!(h <= cap)) h = cap;
    return static_cast<int64_t>(h);
}

void size_grid(Octree *octree) {
    Arena *arena = octree->memory.memblocks[0]->arena;
    auto *root = static_cast<OctreeNode *>(arena_alloc(sizeof(OctreeNode), arena));
    root->population = 0;
    root->culled_end = kWordEnd;
    root->unused = 0;
    root->list = nullptr;
    octree->grid.root = root;

    collapse_empty_axes(octree);
    // The margin and the rounding rule compare with this lock's box as
    // declared, before its own margin widens it.
    double declared_max[3];
    double c = 0;
    for (int a = 0; a < 3; ++a) {
        declared_max[a] = octree->scene.bbox_max[a];
        c = std::max(c, octree->scene.bbox_max[a] - octree->scene.bbox_min[a]);
    }
    // All vertices coincide (or nearly: below the smallest normal double, a
    // margin or cell size could round to 0). The margins are then taken
    // relative to the point's magnitude, at least 1, so that they are never
    // lost to rounding and the grid has a positive size on every axis.
    if (!(c >= std::numeric_limits<double>::min())) {
        c = 1;
        for (int a = 0; a < 3; ++a)
            c = std::max(c, std::max(std::fabs(octree->scene.bbox_min[a]),
                                     std::fabs(octree->scene.bbox_max[a])));
    }

    for (int a = 0; a < 3; ++a) {
        int r = std::rand() % 10000;
        octree->scene.bbox_max[a] += (r + 1) * 0.0001 * c * 0.001;
        r = std::rand() % 10000;
        octree->scene.bbox_min[a] -= (r + 1) * 0.0001 * c * 0.001;
        octree->grid.origin[a] = octree->scene.bbox_min[a];
        octree->grid.extent[a] = octree->scene.bbox_max[a] - octree->scene.bbox_min[a];
    }
    const double *e = octree->grid.extent;
    double m = std::max(e[0], std::max(e[1], e[2]));

    int64_t h = wanted_cells(octree);
    double l;
    if (h <= 1) {
        l = m * 0.5;
    } else {
        l = std::pow(e[0] * e[2] * e[1] / h, 1.0 / 3.0);
        if (h * l < m) l = m / h;
    }

    int cells[3];
    count_cells(octree, l, declared_max, cells);
    const int64_t table_cap = 8 * std::max<int64_t>(h, 1);
    while (cell_product(cells) > table_cap) {
        l *= kFlatGrowth;
        count_cells(octree, l, declared_max, cells);
    }

    // 2^depth covers the longest axis, and every count, including a cell
    // kept by the rounding rule above.
    int longest =
        std::max(to_count(m / l + 0.999), std::max(cells[0], std::max(cells[1], cells[2])));
    int depth = 2;
    while ((int64_t(1) << depth) < longest) ++depth;
    octree->grid.depth = depth;

    for (int a = 0; a < 3; ++a) {
        octree->grid.cells[a] = cells[a];
        octree->grid.extent[a] = cells[a] * l;
    }
    octree->grid.cell_size = l;

    double half = std::ldexp(1.0, depth) * l * 0.5;
    root->geo.half = half;
    for (int a = 0; a < 3; ++a) root->geo.centre[a] = octree->grid.origin[a] + half;
    octree->grid.cull_half = l * 0.51;
}

uint16_t *make_initial_list(Octree *octree) {
    const SurfaceTable *table = octree->scene.surface_table;
    int blocs = table->bloc_count;
    auto *list = static_cast<uint16_t *>(
        arena_alloc(int64_t(2) * (3 * blocs + 1), octree->memory.memblocks[0]->arena));
    for (int b = 0; b < blocs; ++b) {
        list[3 * b] = static_cast<uint16_t>(kWordBloc + b);
        list[3 * b + 1] = table->blocs[b]->slot_count;
        list[3 * b + 2] = kWordRun;
    }
    list[3 * blocs] = kWordEnd;
    return list;
}

}  // namespace kelp
