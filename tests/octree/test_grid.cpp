// Sizing the top-level grid: margins, cell size and counts, depth, root,
// and the two grid faults mended (a cut-off upper face, a flat scene's
// table) and the degenerate boxes.
#include <random>

#include "octree/grid.h"
#include "octree_util.h"

using namespace kelp;
using kelp_test::HostScene;
using kelp_test::OctreeScope;
using kelp_test::Vec;

namespace {

// The six numbers the lock will draw from rand after srand(seed).
std::array<int, 6> draws_after(unsigned seed) {
    std::srand(seed);
    std::array<int, 6> r;
    for (int &v : r) v = std::rand() % 10000;
    std::srand(seed);
    return r;
}

// The grid as sized by the rules alone, without the two mends: what the
// library must give wherever those do not apply.
struct PlainGrid {
    double origin[3], extent[3], l;
    int cells[3], depth;
    int64_t h;
};
PlainGrid plain_grid(Vec lo, Vec hi, const std::array<int, 6> &r, int n, int threshold) {
    PlainGrid g;
    double c = std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
    for (int a = 0; a < 3; ++a) {
        hi[a] += (r[2 * a] + 1) * 0.0001 * c * 0.001;
        lo[a] -= (r[2 * a + 1] + 1) * 0.0001 * c * 0.001;
        g.origin[a] = lo[a];
        g.extent[a] = hi[a] - lo[a];
    }
    double m = std::max(g.extent[0], std::max(g.extent[1], g.extent[2]));
    g.h = std::min<int64_t>(n / threshold, 1000000);
    if (g.h <= 1) {
        g.l = m * 0.5;
    } else {
        g.l = std::pow(g.extent[0] * g.extent[2] * g.extent[1] / g.h, 1.0 / 3.0);
        if (g.h * g.l < m) g.l = m / g.h;
    }
    int o = static_cast<int>(m / g.l + 0.999);
    g.depth = 2;
    while ((1 << g.depth) < o) ++g.depth;
    for (int a = 0; a < 3; ++a) {
        g.cells[a] = static_cast<int>(g.extent[a] / g.l + 0.999);
        if (g.cells[a] <= 0) g.cells[a] = 1;
    }
    return g;
}

// n triangles whose vertices span exactly the box [lo, hi].
HostScene box_scene(Vec lo, Vec hi, int n, std::mt19937 &rng) {
    HostScene scene;
    scene.add(lo, hi, {lo[0], hi[1], lo[2]});
    std::uniform_real_distribution<double> u(0, 1);
    while (static_cast<int>(scene.triangles.size()) < n) {
        Vec p[3];
        for (Vec &v : p)
            for (int a = 0; a < 3; ++a) v[a] = lo[a] + (hi[a] - lo[a]) * u(rng);
        scene.add(p[0], p[1], p[2]);
    }
    return scene;
}

int64_t product(const int c[3]) { return int64_t(c[0]) * c[1] * c[2]; }

// What every lock must give: a grid of whole cubic cells that covers the
// declared box, a root cube that covers the grid, a depth that covers every
// count, and a table no larger than 8 cells per wanted cell.
void expect_sound_grid(const Octree *o, const Vec &lo, const Vec &hi) {
    for (int a = 0; a < 3; ++a) {
        EXPECT_LE(o->grid.origin[a], lo[a]) << "axis " << a;
        EXPECT_GE(o->grid.origin[a] + o->grid.extent[a], hi[a]) << "axis " << a;
        EXPECT_GE(o->grid.cells[a], 1);
        EXPECT_EQ(o->grid.extent[a], o->grid.cells[a] * o->grid.cell_size);
        EXPECT_GE(int64_t(1) << o->grid.depth, o->grid.cells[a]);
    }
    // The root (split by now) had the half edge 2^depth x l / 2, from
    // which min_half follows.
    EXPECT_EQ(o->grid.min_half, std::ldexp(1.0, o->grid.depth) * o->grid.cell_size * 0.5 /
                                    (std::pow(2.0, o->params.max_depth) * 0.9));
    EXPECT_GE(o->grid.depth, 2);
    EXPECT_GT(o->grid.cell_size, 0);
    EXPECT_TRUE(std::isfinite(o->grid.cell_size));
    EXPECT_EQ(o->grid.cull_half, o->grid.cell_size * 0.51);
    EXPECT_LE(product(o->grid.cells), 8 * std::max<int64_t>(wanted_cells(o), 1));
    EXPECT_GT(o->grid.epsilon, 0);
}

TEST(GridSizing, FlatSceneGetsAPositiveThickness) {
    std::mt19937 rng(7);
    for (unsigned seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE(testing::Message() << "srand " << seed);
        HostScene scene = box_scene({0, 0, 2}, {3, 1, 2}, 50, rng);
        OctreeScope s;
        scene.declare(s.o);
        draws_after(seed);
        KeLP_lock_octree(s.o);
        double c = 3;
        double thickness = s.o->scene.bbox_max[2] - s.o->scene.bbox_min[2];
        EXPECT_GE(thickness, 2e-7 * c * (1 - 1e-12));
        EXPECT_LE(thickness, 2e-3 * c * (1 + 1e-12));
        EXPECT_EQ(s.o->grid.cells[2], 1);
        expect_sound_grid(s.o, {0, 0, 2}, {3, 1, 2});
    }
}

TEST(GridSizing, FewSurfacesGiveTwoCellsAndDepthTwo) {
    std::mt19937 rng(11);
    HostScene scene = box_scene({-1, 0, 0}, {1, 0.3, 0.2}, 13, rng);
    OctreeScope s;
    scene.declare(s.o);
    KeLP_lock_octree(s.o);  // 13 surfaces, threshold 7 at least: h <= 1
    ASSERT_LE(wanted_cells(s.o), 1);
    EXPECT_EQ(s.o->grid.cells[0], 2);
    EXPECT_EQ(s.o->grid.depth, 2);
    EXPECT_EQ(s.o->grid.cell_size, (s.o->scene.bbox_max[0] - s.o->scene.bbox_min[0]) * 0.5);
    expect_sound_grid(s.o, {-1, 0, 0}, {1, 0.3, 0.2});
}

// A thin rod along x: the cell size becomes extent / h, so the rod gets h
// cells, and the depth is the smallest power of two that holds them.
TEST(GridSizing, DepthCoversTheLongestCount) {
    struct {
        int wanted, cells, depth;
    } cases[] = {{2, 2, 2}, {4, 4, 2}, {5, 5, 3}, {8, 8, 3}, {9, 9, 4}, {17, 17, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "wanted " << c.wanted);
        std::mt19937 rng(c.wanted);
        HostScene scene = box_scene({0, 0, 0}, {1, 0.01, 0.01}, 5 * c.wanted, rng);
        OctreeScope s;
        scene.declare(s.o);
        KeLP_set_surface_threshold(5, s.o);
        KeLP_lock_octree(s.o);
        EXPECT_EQ(wanted_cells(s.o), c.wanted);
        EXPECT_EQ(s.o->grid.cells[0], c.cells);
        EXPECT_EQ(s.o->grid.depth, c.depth);
    }
}

// Scenes that are neither flat nor hit by the cut-off face get exactly the
// grid of the rules; every scene gets a sound grid.
TEST(GridSizing, MatchesTheRulesAndCoversTheDeclaredBox) {
    const unsigned seed = 424242;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    int compared = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
        Vec lo, hi;
        for (int a = 0; a < 3; ++a) {
            lo[a] = (u(rng) - 0.5) * 100;
            hi[a] = lo[a] + 0.5 + 1.5 * u(rng);
        }
        int n = 2 + static_cast<int>(rng() % 1500);
        int threshold = 5 + static_cast<int>(rng() % 40);
        HostScene scene = box_scene(lo, hi, n, rng);
        OctreeScope s;
        scene.declare(s.o);
        KeLP_set_surface_threshold(threshold, s.o);
        auto r = draws_after(1000 + round);
        KeLP_lock_octree(s.o);
        expect_sound_grid(s.o, lo, hi);

        PlainGrid g = plain_grid(lo, hi, r, n, threshold);
        bool covered = true;
        for (int a = 0; a < 3; ++a) covered &= g.origin[a] + g.cells[a] * g.l >= hi[a];
        if (!covered) continue;
        ++compared;
        EXPECT_EQ(s.o->grid.cell_size, g.l);
        EXPECT_EQ(s.o->grid.depth, g.depth);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(s.o->grid.cells[a], g.cells[a]);
            EXPECT_EQ(s.o->grid.origin[a], g.origin[a]);
            EXPECT_EQ(s.o->grid.extent[a], g.cells[a] * g.l);
        }
    }
    EXPECT_GT(compared, 150);
}

// Finds a seed whose margins make the rounding rule cut the upper face
// below the declared box, for a scene built from those margins.
template <class Build>
unsigned seed_that_cuts(Build build, int axis) {
    for (unsigned seed = 1; seed < 100000; ++seed) {
        if (build(seed, axis)) return seed;
    }
    return 0;
}

// Two cells along x (few surfaces: l is half the x extent); y is sized so
// that it exceeds one cell by less than 0.001 of a cell, and the rounding
// cuts off more than y's upper margin.
TEST(GridSizing, KeepsTheCellThatRoundingWouldCutOff) {
    double Y = 0;
    auto cuts = [&](unsigned seed, int) {
        auto r = draws_after(seed);
        double c = 1;
        double ex = 1 + (r[0] + 1) * 0.0001 * c * 0.001 + (r[1] + 1) * 0.0001 * c * 0.001;
        double l = ex * 0.5;
        double below = (r[3] + 1) * 0.0001 * c * 0.001;
        Y = l - below + 0.0001 * l;
        PlainGrid g = plain_grid({0, 0, 0}, {1, Y, 0}, r, 2, 7);
        return g.cells[1] == 1 && g.origin[1] + g.l < Y;
    };
    unsigned seed = seed_that_cuts(cuts, 1);
    ASSERT_NE(seed, 0u);
    SCOPED_TRACE(testing::Message() << "srand " << seed << " Y " << Y);

    HostScene scene;
    scene.add({0, 0, 0}, {1, 0, 0}, {0, Y, 0});
    scene.add({1, Y, 0}, {0, Y, 0}, {1, 0, 0});
    OctreeScope s;
    scene.declare(s.o);
    draws_after(seed);
    KeLP_lock_octree(s.o);
    EXPECT_EQ(s.o->grid.cells[0], 2);
    EXPECT_EQ(s.o->grid.cells[1], 2);  // the kept cell
    EXPECT_EQ(s.o->grid.depth, 2);
    expect_sound_grid(s.o, {0, 0, 0}, {1, Y, 0});
    // The sliver above the first row of cells holds the triangles' upper edge.
    void *cell = fetch_top_cell(s.o, 0, 1, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_FALSE(is_leaf(cell));
}

// A cube with 64 wanted cells: 4 per axis. Where the cut falls on x, the
// kept cell makes 5, and the depth grows to 3 so that the root holds them.
TEST(GridSizing, DepthGrowsWithAKeptCell) {
    auto cuts = [](unsigned seed, int) {
        auto r = draws_after(seed);
        PlainGrid g = plain_grid({0, 0, 0}, {1, 1, 1}, r, 320, 5);
        return g.cells[0] == 4 && g.depth == 2 && g.origin[0] + 4 * g.l < 1;
    };
    unsigned seed = seed_that_cuts(cuts, 0);
    ASSERT_NE(seed, 0u);
    SCOPED_TRACE(testing::Message() << "srand " << seed);
    std::mt19937 rng(5);
    HostScene scene = box_scene({0, 0, 0}, {1, 1, 1}, 320, rng);
    OctreeScope s;
    scene.declare(s.o);
    KeLP_set_surface_threshold(5, s.o);
    draws_after(seed);
    KeLP_lock_octree(s.o);
    EXPECT_EQ(s.o->grid.cells[0], 5);
    EXPECT_EQ(s.o->grid.depth, 3);
    EXPECT_EQ(s.o->grid.min_half, 8 * s.o->grid.cell_size * 0.5 / (std::pow(2.0, 13) * 0.9));
    EXPECT_EQ(
        s.o->grid.epsilon,
        std::max(s.o->grid.extent[0], std::max(s.o->grid.extent[1], s.o->grid.extent[2])) * 1e-7);
    expect_sound_grid(s.o, {0, 0, 0}, {1, 1, 1});
    // Every top-level cell, the kept ones included, can be built.
    for (int x = 0; x < s.o->grid.cells[0]; ++x)
        for (int y = 0; y < s.o->grid.cells[1]; ++y)
            for (int z = 0; z < s.o->grid.cells[2]; ++z) fetch_top_cell(s.o, x, y, z);
}

// A floor with 1000 wanted cells whose thickness is only the margin: by the
// rules alone its cells would be sized from that thickness and the table
// would hold far more than 8000 cells.
TEST(GridSizing, FlatFloorTableStaysNearTheWantedCells) {
    auto too_many = [](unsigned seed, int) {
        auto r = draws_after(seed);
        PlainGrid g = plain_grid({0, 0, 0}, {1, 1, 0}, r, 5000, 5);
        return product(g.cells) > 10 * 8000;
    };
    unsigned seed = seed_that_cuts(too_many, 2);
    ASSERT_NE(seed, 0u);
    SCOPED_TRACE(testing::Message() << "srand " << seed);
    std::mt19937 rng(3);
    HostScene scene = box_scene({0, 0, 0}, {1, 1, 0}, 5000, rng);
    OctreeScope s;
    scene.declare(s.o);
    KeLP_set_surface_threshold(5, s.o);
    draws_after(seed);
    KeLP_lock_octree(s.o);
    EXPECT_EQ(wanted_cells(s.o), 1000);
    EXPECT_LE(product(s.o->grid.cells), 8000);
    EXPECT_GE(product(s.o->grid.cells), 1000);
    EXPECT_EQ(s.o->grid.cells[2], 1);
    expect_sound_grid(s.o, {0, 0, 0}, {1, 1, 0});
}

void expect_usable(Octree *o) {
    for (int a = 0; a < 3; ++a) {
        EXPECT_TRUE(std::isfinite(o->grid.origin[a]));
        EXPECT_GT(o->grid.extent[a], 0);
        EXPECT_TRUE(std::isfinite(o->grid.extent[a]));
    }
    EXPECT_GT(o->grid.cell_size, 0);
    EXPECT_GT(o->grid.epsilon, 0);
    EXPECT_TRUE(std::isfinite(o->grid.epsilon));
    EXPECT_TRUE(std::isfinite(o->grid.min_half));
    for (int x = 0; x < o->grid.cells[0]; ++x)
        for (int y = 0; y < o->grid.cells[1]; ++y)
            for (int z = 0; z < o->grid.cells[2]; ++z) fetch_top_cell(o, x, y, z);
}

TEST(GridSizing, CoincidentVerticesGiveAUsableGrid) {
    for (Vec p : {Vec{0, 0, 0}, Vec{3, -4, 5}, Vec{1e15, 2e15, -3e15}}) {
        SCOPED_TRACE(testing::Message() << p[0] << " " << p[1] << " " << p[2]);
        HostScene scene;
        for (int i = 0; i < 40; ++i) scene.add(p, p, p);
        OctreeScope s;
        scene.declare(s.o);
        KeLP_set_surface_threshold(5, s.o);
        KeLP_lock_octree(s.o);
        ASSERT_EQ(s.o->locked, 1);
        expect_usable(s.o);
        expect_sound_grid(s.o, p, p);
    }
}

TEST(GridSizing, NonFiniteBoxLocksLikeCoincidentVertices) {
    const double inf = INFINITY, nan = NAN;
    HostScene scene;
    scene.add({nan, nan, nan}, {inf, -inf, nan}, {nan, inf, -inf});
    scene.add({inf, inf, inf}, {nan, nan, nan}, {-inf, -inf, -inf});
    OctreeScope s;
    scene.declare(s.o);
    KeLP_lock_octree(s.o);
    ASSERT_EQ(s.o->locked, 1);
    expect_usable(s.o);
    expect_sound_grid(s.o, {0, 0, 0}, {0, 0, 0});
}

// Only z is unusable: the other axes keep their declared extent.
TEST(GridSizing, AxisWithoutFiniteCoordinatesIsCollapsed) {
    const double nan = NAN;
    HostScene scene;
    scene.add({0, 0, nan}, {2, 0, nan}, {0, 1, nan});
    OctreeScope s;
    scene.declare(s.o);
    KeLP_lock_octree(s.o);
    expect_usable(s.o);
    expect_sound_grid(s.o, {0, 0, 0}, {2, 1, 0});
    EXPECT_LE(s.o->scene.bbox_max[2] - s.o->scene.bbox_min[2], 2e-3 * 2);
    EXPECT_LE(s.o->scene.bbox_min[2], 0);
    EXPECT_GE(s.o->scene.bbox_max[2], 0);
}

TEST(GridSizing, EachLockWidensTheBoxAgain) {
    std::mt19937 rng(1);
    HostScene scene = box_scene({0, 0, 0}, {1, 2, 3}, 30, rng);
    OctreeScope s;
    scene.declare(s.o);
    KeLP_lock_octree(s.o);
    double first_min[3], first_max[3];
    for (int a = 0; a < 3; ++a) {
        first_min[a] = s.o->scene.bbox_min[a];
        first_max[a] = s.o->scene.bbox_max[a];
    }
    KeLP_unlock_octree(s.o);
    KeLP_lock_octree(s.o);
    for (int a = 0; a < 3; ++a) {
        EXPECT_LT(s.o->scene.bbox_min[a], first_min[a]);
        EXPECT_GT(s.o->scene.bbox_max[a], first_max[a]);
        EXPECT_EQ(s.o->grid.origin[a], s.o->scene.bbox_min[a]);
    }
}

// Before the split, the root is the cube of 2^depth cells from the grid's
// lower corner.
TEST(GridSizing, RootCubeCoversTheGrid) {
    std::mt19937 rng(9);
    HostScene scene = box_scene({1, 2, 3}, {2, 5, 3.5}, 700, rng);
    OctreeScope s;
    scene.declare(s.o);
    s.o->params.surface_threshold = 7;
    size_grid(s.o);
    EXPECT_EQ(wanted_cells(s.o), 100);
    const OctreeNode *root = s.o->grid.root;
    EXPECT_EQ(root->geo.half, std::ldexp(1.0, s.o->grid.depth) * s.o->grid.cell_size * 0.5);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(root->geo.centre[a], s.o->grid.origin[a] + root->geo.half);
        EXPECT_GE(2 * root->geo.half, s.o->grid.extent[a]);
    }
}

TEST(InitialList, OneRunPerBloc) {
    kelp_test::OctreeScope s;
    HostScene scene;
    for (int i = 0; i < 20000; ++i) scene.add_small({0, 0, 0}, 1);
    scene.declare(s.o);
    std::vector<uint16_t> words = kelp_test::words_of(make_initial_list(s.o));
    EXPECT_EQ(words, (std::vector<uint16_t>{0xC000, 8192, 0x4000, 0xC001, 8192, 0x4000, 0xC002,
                                            3616, 0x4000, 0}));
}

}  // namespace
