// Building whole trees on demand, checked against brute force: every
// triangle that meets a leaf's cube is in its list, no triangle meets an
// empty sub-cell, and leaves and expanded nodes stand where the rules allow.
#include <functional>
#include <random>
#include <thread>

#include "octree/cells.h"
#include "octree_util.h"

using namespace kelp;
using kelp_test::HostScene;
using kelp_test::OctreeScope;
using kelp_test::Triangle;
using kelp_test::Vec;

namespace {

// Rebuilds the expected contents of a locked octree from the scene's own triangles. all() fetches
// each top-level cell and hands the expanded ones to node(), which recurses through fetch_subcell;
// meeting() supplies the brute-force answer at every empty cell and leaf. It needs an octree in
// which nothing is built yet, so one octree serves one call of all(). The scene is held by
// reference and must outlive the check.
struct TreeCheck {
    Octree *o;
    const HostScene &scene;
    std::vector<Vec> lo_of, hi_of;  // each triangle's box, to skip far ones fast
    int leaves = 0, empties = 0, expanded = 0, max_level = 0;

    TreeCheck(Octree *octree, const HostScene &s) : o(octree), scene(s) {
        // The boxes are stored in triangle order, so index i means the same surface in lo_of,
        // hi_of and scene.triangles; the scene must not change afterwards.
        for (const Triangle &t : scene.triangles) {
            Vec lo = t[0], hi = t[0];
            for (const Vec &p : t)
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], p[a]);
                    hi[a] = std::max(hi[a], p[a]);
                }
            lo_of.push_back(lo);
            hi_of.push_back(hi);
        }
    }

    // Triangles that meet the cube shrunk by a hair (rounding in the
    // library's centres is far below it).
    std::vector<int> meeting(const Vec &lo, double edge) {
        // The margin scales with the cube: an edge of 0.25 gives 2.5e-10 on each side. A triangle
        // that only touches a wall is therefore not demanded of either neighbour.
        double hair = edge * 1e-9;
        Vec a, b;
        for (int k = 0; k < 3; ++k) {
            a[k] = lo[k] + hair;
            b[k] = lo[k] + edge - hair;
        }
        std::vector<int> out;
        // Indices are appended in ascending order, which std::includes in node() depends on.
        for (size_t i = 0; i < scene.triangles.size(); ++i) {
            bool apart = false;
            // Strict comparisons keep a box that just touches the shrunk cube; the exact test
            // below then decides.
            for (int k = 0; k < 3; ++k) apart |= hi_of[i][k] < a[k] || lo_of[i][k] > b[k];
            if (!apart && kelp_test::triangle_meets_box(scene.triangles[i], a, b))
                out.push_back(static_cast<int>(i));
        }
        return out;
    }

    void all() {
        const Memblock *mb0 = o->memory.memblocks[0];
        for (int x = 0; x < o->grid.cells[0]; ++x)
            for (int y = 0; y < o->grid.cells[1]; ++y)
                for (int z = 0; z < o->grid.cells[2]; ++z) {
                    // The slot must still carry the not-built mark, and after the fetch it must
                    // hold the very pointer that was returned: the build is stored in the table
                    // and not only handed back.
                    ASSERT_TRUE(is_not_built(top_cell_table(o)[x][y][z]));
                    void *e = fetch_top_cell(o, x, y, z);
                    ASSERT_EQ(top_cell_table(o)[x][y][z], e);
                    Vec lo;
                    for (int a = 0; a < 3; ++a)
                        lo[a] = o->grid.origin[a] + (a == 0   ? x
                                                     : a == 1 ? y
                                                              : z) *
                                                        o->grid.cell_size;
                    SCOPED_TRACE(testing::Message() << "cell " << x << " " << y << " " << z);
                    // The pointer may denote a leaf instead of a node, so is_leaf() has to be
                    // asked before the cast.
                    if (e && !is_leaf(e)) {
                        auto *cell = static_cast<OctreeNode *>(e);
                        // Without memory-saving mode every part of the tree is built in memblock
                        // 0; with it, the owner has to be looked up for each top-level cell and
                        // passed down the whole walk.
                        Memblock *current = const_cast<Memblock *>(mb0);
                        if (o->params.memory_mode) {
                            current = subcell_owner(cell);
                            // A cell of more than 300 surfaces has its own memblock
                            // (until 1024 exist); a smaller one stays in memblock 0.
                            if (cell->population <= kMemblockSurfaces) {
                                EXPECT_EQ(current, mb0);
                            } else if (o->memory.memblock_count < kMaxMemblocks) {
                                // The count is read after the cell was built. Once it has reached
                                // kMaxMemblocks, nothing is asserted about where a large cell
                                // lives.
                                EXPECT_NE(current, mb0);
                                EXPECT_EQ(current->anchor, cell);
                            }
                        }
                        // Building the sub-cells has to draw from the cell's own memblock, so its
                        // arena must have grown by the end of the walk.
                        int64_t before = current->arena->total_bytes;
                        node(cell, lo, o->grid.cell_size, o->grid.depth, current);
                        if (current != mb0) {
                            EXPECT_GT(current->arena->total_bytes, before);
                        }
                    } else {
                        ASSERT_EQ(e, nullptr) << "a top-level cell is never a leaf without culling";
                        EXPECT_EQ(meeting(lo, o->grid.cell_size), std::vector<int>{});
                    }
                }
    }

    // Checks one expanded node and everything below it. lo and edge describe its cube, and level
    // counts halvings: a node splits into 4 x 4 x 4 sub-cells, two halvings at once, hence level +
    // 2 for the children.
    void node(OctreeNode *n, const Vec &lo, double edge, int level, Memblock *current) {
        ++expanded;
        max_level = std::max(max_level, level);
        ASSERT_GT(n->population, 0);
        // The top-level node is exempt, since the grid put it there and not the splitting rule. A
        // deeper one must have had enough surfaces, enough size and a level still below the
        // maximum.
        if (level > o->grid.depth) {
            EXPECT_GE(n->population, o->params.surface_threshold);
            EXPECT_GE(edge * 0.5, o->grid.min_half);
            EXPECT_LT(level, o->params.max_depth);
        }
        double sub = edge / 4;
        for (int i = 0; i < 64; ++i) {
            // x varies fastest, then y, then z. Sub-cell 27 has x = 27 % 4 = 3, y = 27 / 4 % 4 = 2
            // and z = 27 / 16 = 1.
            Vec at{lo[0] + (i % 4) * sub, lo[1] + (i / 4 % 4) * sub, lo[2] + (i / 16) * sub};
            ASSERT_TRUE(is_not_built(n->subcells[i]));
            void *e = fetch_subcell(n, o, i, current);
            if (e && !is_leaf(e)) {
                node(static_cast<OctreeNode *>(e), at, sub, level + 2, current);
                continue;
            }
            std::vector<int> truth = meeting(at, sub);
            // A null entry claims that nothing is there, so the brute-force list must be empty
            // too.
            if (!e) {
                ++empties;
                EXPECT_EQ(truth, std::vector<int>{})
                    << "empty sub-cell " << i << " level " << level + 2;
                continue;
            }
            ++leaves;
            const uint16_t *list = leaf_list(e);
            EXPECT_EQ(kelp_test::list_fault(list, o), "");
            std::vector<int> listed = kelp_test::decode_list(list);
            ASSERT_FALSE(listed.empty()) << "an empty leaf without culling";
            // With a threshold of 12 a leaf lists at most 11 surfaces, unless half its edge is
            // already below min_half and it could not be split further.
            EXPECT_TRUE(static_cast<int>(listed.size()) < o->params.surface_threshold ||
                        sub * 0.5 < o->grid.min_half);
            // The test is one-sided: a leaf may list a triangle that only comes near, but may not
            // miss one. For a truth of {3, 7}, a list of {3, 5, 7} passes and {3, 5} fails.
            EXPECT_TRUE(std::includes(listed.begin(), listed.end(), truth.begin(), truth.end()))
                << "leaf " << i << " at level " << level + 2 << " misses a triangle";
        }
    }
};

struct SceneKind {
    const char *name;
    int memory_mode;
    int kind;  // 0 soup, 1 floor, 2 large triangles
};

// GoogleTest finds this by argument-dependent lookup and shows the name in place of the raw bytes
// of the struct.
void PrintTo(const SceneKind &k, std::ostream *os) { *os << k.name; }

class TreeBuild : public ::testing::TestWithParam<SceneKind> {};

TEST_P(TreeBuild, LeavesHoldEveryTriangleThatMeetsThem) {
    const SceneKind &k = GetParam();
    const unsigned seed = 2024 + k.kind;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    HostScene scene;
    if (k.kind == 0) {
        for (int i = 0; i < 3000; ++i) {
            Vec c{u(rng), u(rng), u(rng)};
            scene.add(c, {c[0] + 0.05 * u(rng), c[1] + 0.05 * u(rng), c[2]},
                      {c[0], c[1] + 0.05 * u(rng), c[2] + 0.05 * u(rng)});
        }
    } else if (k.kind == 1) {
        // 40 x 40 squares of two triangles make 3200 surfaces, all in the plane z = 0, so the
        // scene's box has no thickness.
        const int g = 40;
        for (int j = 0; j < g; ++j)
            for (int i = 0; i < g; ++i) {
                double x = double(i) / g, y = double(j) / g, d = 1.0 / g;
                scene.add({x, y, 0}, {x + d, y, 0}, {x, y + d, 0});
                scene.add({x + d, y, 0}, {x + d, y + d, 0}, {x, y + d, 0});
            }
    } else {
        for (int i = 0; i < 400; ++i) {
            Vec p[3];
            for (Vec &v : p) v = {u(rng), u(rng), u(rng)};
            scene.add(p[0], p[1], p[2]);
        }
    }
    OctreeScope s;
    scene.declare(s.o);
    // The mode, the threshold and the depth are all set before the lock, which lays out the grid
    // from them.
    if (k.memory_mode) KeLPMEMORY_set(s.o);
    // Cells of about 60 surfaces, or in memory-saving mode a few large cells
    // that get memblocks; below them a lower threshold, for deeper trees.
    KeLP_set_surface_threshold(k.memory_mode ? 3000 : 60, s.o);
    KeLP_set_max_depth(9, s.o);
    KeLP_lock_octree(s.o);
    // Written straight into the parameters because the grid is fixed by now, while cells are still
    // built on demand and read the new value. node() compares against the same field.
    s.o->params.surface_threshold = 12;
    TreeCheck check(s.o, scene);
    check.all();
    // These minimums keep the test from passing on a tree with hardly anything in it.
    EXPECT_GT(check.leaves, 20);
    EXPECT_GT(check.expanded, 2);
    if (k.memory_mode) {
        EXPECT_GT(s.o->memory.memblock_count, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, TreeBuild,
                         ::testing::Values(SceneKind{"soup", 0, 0}, SceneKind{"floor", 0, 1},
                                           SceneKind{"large", 0, 2},
                                           SceneKind{"soup_memory_saving", 1, 0},
                                           SceneKind{"floor_memory_saving", 1, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// Every top-level cell and sub-cell built, written out in build order.
std::string build_everything(Octree *o) {
    std::string out;
    // A std::function, because the lambda has to call itself by name. Each node writes its
    // population before its 64 entries, so a difference in shape shows up in the text as well as a
    // difference in a list.
    std::function<void(OctreeNode *, Memblock *)> walk = [&](OctreeNode *n, Memblock *current) {
        out += "node " + std::to_string(n->population) + "\n";
        for (int i = 0; i < 64; ++i) {
            void *e = fetch_subcell(n, o, i, current);
            if (!e) {
                out += "-\n";
            } else if (is_leaf(e)) {
                for (int s : kelp_test::decode_list(leaf_list(e))) out += std::to_string(s) + " ";
                out += "\n";
            } else {
                walk(static_cast<OctreeNode *>(e), current);
            }
        }
    };
    for (int x = 0; x < o->grid.cells[0]; ++x)
        for (int y = 0; y < o->grid.cells[1]; ++y)
            for (int z = 0; z < o->grid.cells[2]; ++z) {
                void *e = fetch_top_cell(o, x, y, z);
                // Memblock 0 is the right owner only without memory-saving mode, so callers must
                // not switch it on.
                if (e && !is_leaf(e))
                    walk(static_cast<OctreeNode *>(e), o->memory.memblocks[0]);
                else
                    out += e ? "culled\n" : "-\n";
            }
    return out;
}

// Octrees on different threads split at the same time, each in its own
// work area, and build exactly what one thread alone builds.
TEST(Threads, SplitsOnDifferentThreadsAreIndependent) {
    const int kOctrees = 3;
    std::vector<HostScene> scenes;
    for (int k = 0; k < kOctrees; ++k) {
        std::mt19937 rng(77 + k);
        std::uniform_real_distribution<double> u(0, 1);
        HostScene scene;
        // Even indices start in the lower half of x and odd ones in the upper, so a cell well
        // inside the lower half lists 0, 2, 4 and so on, never two neighbours.
        for (int i = 0; i < 20000; ++i) {
            // Interleaved halves break every run, so that lists are long.
            Vec c{0.5 * u(rng) + (i % 2 ? 0.5 : 0), u(rng), u(rng)};
            scene.add(c, {c[0] + 0.03, c[1], c[2] + 0.01}, {c[0], c[1] + 0.03, c[2]});
        }
        scenes.push_back(std::move(scene));
    }
    kelp_test::QuietStreams quiet;
    // Makes octree k anew. Both passes go through here, so they start from the same scene, seed
    // and thresholds, and any difference in the text comes from the build.
    auto lock = [&](int k) {
        Octree *o = KeLP_initialize_octree();
        scenes[static_cast<size_t>(k)].declare(o);
        KeLP_set_surface_threshold(200, o);
        std::srand(100 + k);  // the same grid every time
        KeLP_lock_octree(o);
        o->params.surface_threshold = 10;
        return o;
    };
    std::vector<std::string> alone;
    for (int k = 0; k < kOctrees; ++k) {
        Octree *o = lock(k);
        alone.push_back(build_everything(o));
        KeLP_free(o);
    }
    std::vector<Octree *> octrees;
    // All locks happen on this thread before any other starts: std::srand sets state shared by the
    // whole process, and concurrent locks would disturb each other's grid.
    for (int k = 0; k < kOctrees; ++k) octrees.push_back(lock(k));
    // Sized in advance, so that each thread assigns its own element and the vector never
    // reallocates under them.
    std::vector<std::string> together(kOctrees);
    std::vector<std::thread> threads;
    for (int k = 0; k < kOctrees; ++k)
        threads.emplace_back([&, k] {
            together[static_cast<size_t>(k)] = build_everything(octrees[static_cast<size_t>(k)]);
        });
    // The results may be read only after every thread has been joined.
    for (std::thread &t : threads) t.join();
    for (int k = 0; k < kOctrees; ++k) {
        EXPECT_EQ(together[static_cast<size_t>(k)], alone[static_cast<size_t>(k)])
            << "octree " << k;
        // Over 100000 characters each, so the equality above compares substantial trees and not
        // two nearly empty texts.
        EXPECT_GT(alone[static_cast<size_t>(k)].size(), 100000u);
        KeLP_free(octrees[static_cast<size_t>(k)]);
    }
}

}  // namespace
