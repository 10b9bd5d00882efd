// Culling from a viewpoint: culled nodes read as empty leaves; nodes built
// before the viewpoint changes keep what they are.
#include "octree/cells.h"
#include "octree_util.h"

using namespace kelp;
using kelp_test::HostScene;
using kelp_test::OctreeScope;
using kelp_test::Vec;

namespace {

// A slab of small triangles over x in [0, 1], y in [0, 0.4], z in [0, 0.4]:
// few surfaces per threshold, so two top-level cells along x.
class Culling : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 8; ++j)
                for (int k = 0; k < 8; ++k) scene.add_small({i * 0.05, j * 0.05, k * 0.05}, 0.04);
        scene.add({0, 0, 0}, {1, 0.4, 0.4}, {0, 0.4, 0});
        scene.declare(s.o);
        KeLP_set_surface_threshold(100000, s.o);  // two cells along x
        KeLP_lock_octree(s.o);
        // Below the top-level cells a low threshold keeps sub-cells nodes,
        // which is where culling applies (a leaf is never culled).
        s.o->params.surface_threshold = 5;
        ASSERT_EQ(s.o->grid.cells[0], 2);
        ASSERT_EQ(s.o->grid.cells[1], 1);
        ASSERT_EQ(s.o->grid.cells[2], 1);
    }
    Vec cell_centre(int x) const {
        double l = s.o->grid.cell_size;
        return {s.o->grid.origin[0] + (x + 0.5) * l, s.o->grid.origin[1] + 0.5 * l,
                s.o->grid.origin[2] + 0.5 * l};
    }
    static bool is_empty_leaf(void *e) { return e && is_leaf(e) && leaf_list(e)[0] == kWordEnd; }
    // The culling rule for a cube of half edge `half` at `centre`.
    bool culled_by_rule(const Vec &centre, double half) const {
        double d2 = 0;
        for (int a = 0; a < 3; ++a)
            d2 += (centre[a] - s.o->params.centre[a]) * (centre[a] - s.o->params.centre[a]);
        return half * half < s.o->params.tangent * d2;
    }
    // Fetches every sub-cell of an expanded top-level cell and checks that
    // of the sub-cells that are nodes, those the rule culls are empty leaves
    // and the others expanded. Returns the counts of both.
    struct Counts {
        int culled = 0, expanded = 0;
    };
    Counts subcells(OctreeNode *cell, int x) {
        Vec c = cell_centre(x);
        double l = s.o->grid.cell_size, sub = l / 4;
        Counts n;
        for (int i = 0; i < 64; ++i) {
            Vec at{c[0] - l / 2 + (i % 4 + 0.5) * sub, c[1] - l / 2 + (i / 4 % 4 + 0.5) * sub,
                   c[2] - l / 2 + (i / 16 + 0.5) * sub};
            void *e = fetch_subcell(cell, s.o, i, s.o->memory.memblocks[0]);
            if (!e) continue;  // no triangle reaches it
            if (is_leaf(e) && !is_empty_leaf(e)) continue;
            bool rule = s.o->params.tangent != 0 && culled_by_rule(at, sub / 2);
            EXPECT_EQ(is_empty_leaf(e), rule) << "sub-cell " << i;
            ++(is_empty_leaf(e) ? n.culled : n.expanded);
        }
        return n;
    }
    OctreeScope s;
    HostScene scene;
};

TEST_F(Culling, NothingIsCulledWithTangentZero) {
    for (int x = 0; x < 2; ++x) {
        void *e = fetch_top_cell(s.o, x, 0, 0);
        ASSERT_NE(e, nullptr);
        ASSERT_FALSE(is_leaf(e));
        Counts n = subcells(static_cast<OctreeNode *>(e), x);
        EXPECT_EQ(n.culled, 0);
        EXPECT_GT(n.expanded, 0);
    }
}

TEST_F(Culling, CulledTopCellReadsAsAnEmptyLeaf) {
    Vec c = cell_centre(0);
    KeLP_set_centre(c[0], c[1], c[2], 0.3, s.o);  // cell 1 lies at d = l: 0.25 < 0.3
    void *far = fetch_top_cell(s.o, 1, 0, 0);
    EXPECT_TRUE(is_empty_leaf(far));
    EXPECT_EQ(static_cast<OctreeNode *>(far)->population, 0);
    EXPECT_EQ(top_cell_table(s.o)[1][0][0], far);
    void *near = fetch_top_cell(s.o, 0, 0, 0);
    ASSERT_FALSE(is_leaf(near));
    // Far sub-cells of the near cell are culled too, near ones are not.
    Counts n = subcells(static_cast<OctreeNode *>(near), 0);
    EXPECT_GT(n.culled, 0);
    EXPECT_GT(n.expanded, 0);
}

TEST_F(Culling, NewCentreOnALockedOctreeChangesOnlyLaterNodes) {
    void *first = fetch_top_cell(s.o, 0, 0, 0);
    ASSERT_FALSE(is_leaf(first));
    Vec c = cell_centre(0);
    KeLP_set_centre(c[0] - 100, c[1], c[2], 1.0, s.o);  // accepted while locked
    EXPECT_EQ(s.o->params.tangent, 1.0);
    void *second = fetch_top_cell(s.o, 1, 0, 0);
    EXPECT_TRUE(is_empty_leaf(second));
    auto *kept = static_cast<OctreeNode *>(first);
    EXPECT_GT(kept->population, 0);  // still expanded
    Counts n = subcells(kept, 0);    // built now: every node among them is culled
    EXPECT_GT(n.culled, 0);
    EXPECT_EQ(n.expanded, 0);
}

// Culling looks only at nodes smaller than cull_half (0.51 cell edge): a
// larger node is split however small it looks.
TEST_F(Culling, OnlyNodesBelowCullHalfAreCulled) {
    KeLP_set_centre(-1000, 0, 0, 1.0, s.o);
    for (double half : {0.5 * s.o->grid.cell_size, 0.52 * s.o->grid.cell_size}) {
        OctreeNode *node = kelp_test::make_pending(
            s.o, cell_centre(0), half, kelp_test::all_surfaces_list(s.o->scene.surface_count),
            s.o->scene.surface_count);
        expand_cell(node, s.o, s.o->memory.memblocks[0], true);
        EXPECT_EQ(node->population == 0, half < s.o->grid.cull_half) << half;
    }
}

}  // namespace
