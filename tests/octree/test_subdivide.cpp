// Splitting a node: the children's 16-bit surface lists word for word, the
// work area beyond its default size, leaves, and the sub-cell index mapping.
#include <numeric>
#include <random>
#include <set>

#include "octree/cells.h"
#include "octree/classify.h"
#include "octree/subdivide.h"
#include "octree_util.h"

using namespace kelp;
using kelp_test::HostScene;
using kelp_test::OctreeScope;
using kelp_test::Vec;

namespace {

// Splits `node` and checks every child against the lists the rules give for
// the node's list and the classification of each surface.
void expect_split_word_for_word(OctreeNode *node, Octree *o, ChildLeaves leaves) {
    Vec centre{node->geo.centre[0], node->geo.centre[1], node->geo.centre[2]};
    double half = node->geo.half;
    const uint16_t *list = node->list;
    auto runs = kelp_test::list_runs(list);
    std::vector<int> masks(static_cast<size_t>(o->scene.surface_count), 0);
    for (const auto &r : runs)
        for (int t = r.start; t < r.start + r.count; ++t) {
            int s = (r.bloc << kBlocShift) + t;
            masks[static_cast<size_t>(s)] = classify_surface(s, centre.data(), half, o);
        }
    int population = node->population;
    // A split that separates nothing (two children or more, each with
    // every surface) makes one leaf of them, at any level.
    int reached = 0, whole = 0;
    for (int c = 0; c < 8; ++c) {
        auto expected = kelp_test::expected_child_list(
            runs, [&](int s) { return (masks[static_cast<size_t>(s)] >> c) & 1; });
        int count = static_cast<int>(kelp_test::decode_list(expected.data()).size());
        reached += count > 0;
        whole += count == -population;
    }
    const bool futile = reached >= 2 && whole == reached;
    const bool allow_leaves = leaves == ChildLeaves::allowed;
    subdivide_node(node, o, o->memory.memblocks[0]->arena, leaves);
    EXPECT_EQ(node->population, -population);
    EXPECT_EQ(node->list, list);  // the node's own list stays
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(testing::Message() << "child " << c);
        auto expected = kelp_test::expected_child_list(
            runs, [&](int s) { return (masks[static_cast<size_t>(s)] >> c) & 1; });
        OctreeNode *child = node->children[c];
        if (expected.size() == 1) {
            EXPECT_EQ(child, nullptr);
            continue;
        }
        ASSERT_NE(child, nullptr);
        int count = static_cast<int>(kelp_test::decode_list(expected.data()).size());
        bool leaf = futile || (allow_leaves && (count < o->params.surface_threshold ||
                                                half * 0.5 < o->grid.min_half));
        const uint16_t *words = leaf ? leaf_list(child) : child->list;
        ASSERT_EQ(is_leaf(child), leaf);
        EXPECT_EQ(kelp_test::words_of(words), expected);
        EXPECT_EQ(kelp_test::list_fault(words, o), "");
        if (!leaf) {
            EXPECT_EQ(child->population, -count);
            EXPECT_EQ(child->geo.half, half * 0.5);
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ(child->geo.centre[a],
                          centre[a] + ((c >> a) & 1 ? half * 0.5 : -half * 0.5));
        }
    }
}

OctreeNode *pending_over_all(Octree *o, Vec centre, double half) {
    return kelp_test::make_pending(o, centre, half,
                                   kelp_test::all_surfaces_list(o->scene.surface_count),
                                   o->scene.surface_count);
}

// Surfaces 0-4 all in child 3; of 5-9 only 7 reaches child 6; nothing
// reaches children 0, 1, 2, 4 or 5.
TEST(Subdivide, RunsOfTwoOrMoreAndSingles) {
    HostScene scene;
    for (int i = 0; i < 5; ++i) scene.add_small({0.1 + 0.1 * i, 0.2, -0.5}, 0.05);  // child 3
    for (int i = 5; i < 10; ++i)
        scene.add_small(i == 7 ? Vec{-0.5, 0.5, 0.5} : Vec{0.5, 0.5, 0.5}, 0.05);  // 6 or 7
    OctreeScope s;
    scene.declare(s.o);
    OctreeNode *node = pending_over_all(s.o, {0, 0, 0}, 1);
    expect_split_word_for_word(node, s.o, ChildLeaves::when_futile);
    EXPECT_EQ(kelp_test::words_of(node->children[3]->list),
              (std::vector<uint16_t>{0xC000, 5, 0x4000 + 0, 0}));
    EXPECT_EQ(kelp_test::words_of(node->children[6]->list),
              (std::vector<uint16_t>{0xC000, 0x8000 + 7, 0}));
    EXPECT_EQ(kelp_test::words_of(node->children[7]->list),
              (std::vector<uint16_t>{0xC000, 2, 0x4000 + 5, 2, 0x4000 + 8, 0}));
    for (int c : {0, 1, 2, 4, 5}) EXPECT_EQ(node->children[c], nullptr) << c;
    // Without leaves, even a child with one surface is a pending node.
    EXPECT_EQ(node->children[6]->population, -1);
}

// Bloc 0 lies in the lower x half, bloc 1 in the upper, bloc 2 across both:
// no child keeps the word of a bloc that gave it nothing.
TEST(Subdivide, BlocWordsOnlyWhereTheBlocGivesSurfaces) {
    HostScene scene;
    for (int i = 0; i < 2 * kBlocSize + 10; ++i) {
        double x = i < kBlocSize ? -0.5 : i < 2 * kBlocSize ? 0.5 : (i % 2 ? 0.5 : -0.5);
        scene.add_small({x, -0.5, -0.5}, 0.01);
    }
    OctreeScope s;
    scene.declare(s.o);
    OctreeNode *node = pending_over_all(s.o, {0, 0, 0}, 1);
    expect_split_word_for_word(node, s.o, ChildLeaves::when_futile);
    std::vector<uint16_t> lower = kelp_test::words_of(node->children[0]->list);
    std::vector<uint16_t> upper = kelp_test::words_of(node->children[1]->list);
    EXPECT_EQ(std::vector<uint16_t>(lower.begin(), lower.begin() + 4),
              (std::vector<uint16_t>{0xC000, 8192, 0x4000, 0xC002}));
    EXPECT_EQ(std::vector<uint16_t>(upper.begin(), upper.begin() + 4),
              (std::vector<uint16_t>{0xC001, 8192, 0x4000, 0xC002}));
}

struct Order {
    const char *name;
    int surfaces;
};

// Random small triangles in random, sorted and interleaved orders, split
// twice so that the second split reads lists made of runs and singles.
TEST(Subdivide, RandomScenesSplitWordForWord) {
    const unsigned seed = 8675309;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
        int n = round < 4 ? 300 : 9000 + static_cast<int>(rng() % 9000);
        double size = round % 3 == 0 ? 0.02 : round % 3 == 1 ? 0.3 : 1.2;
        std::vector<Vec> corners(static_cast<size_t>(n));
        for (Vec &v : corners) v = {u(rng), u(rng), u(rng)};
        if (round % 4 == 1) std::sort(corners.begin(), corners.end());  // long runs along x
        HostScene scene;
        for (const Vec &v : corners) {
            Vec b{v[0] + size * u(rng), v[1] + size * u(rng), v[2] + size * u(rng)};
            Vec c{v[0] + size * u(rng), v[1] + size * u(rng), v[2] + size * u(rng)};
            scene.add(v, b, c);
        }
        OctreeScope s;
        scene.declare(s.o);
        s.o->params.surface_threshold = 20;
        s.o->grid.min_half = 0;
        OctreeNode *node = pending_over_all(s.o, {0.01, -0.02, 0.03}, 1.1);
        expect_split_word_for_word(node, s.o, ChildLeaves::when_futile);
        for (int c = 0; c < 8; ++c)
            if (node->children[c])
                expect_split_word_for_word(
                    node->children[c], s.o,
                    round % 2 == 0 ? ChildLeaves::allowed : ChildLeaves::when_futile);
    }
}

// A split asks vertex_fn for each surface of the node's list once, in list
// order, whether the list holds runs or scattered singles, across blocs;
// the records it needs come from those same calls.
TEST(Subdivide, AsksForEachSurfaceOnceInListOrder) {
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> u(-1, 1);
    HostScene scene;
    for (int i = 0; i < 20000; ++i) {
        Vec a{u(rng), u(rng), u(rng)};
        double size = i % 3 == 0 ? 0.6 : 0.05;
        scene.add(a, {a[0] + size * u(rng), a[1] + size * u(rng), a[2]},
                  {a[0], a[1] + size * u(rng), a[2] + size * u(rng)});
    }
    OctreeScope s;
    scene.declare(s.o);
    OctreeNode *root = pending_over_all(s.o, {0.01, -0.02, 0.03}, 1.1);
    subdivide_node(root, s.o, s.o->memory.memblocks[0]->arena, ChildLeaves::never);
    for (int c = 0; c < 8; ++c) {
        OctreeNode *child = root->children[c];
        ASSERT_NE(child, nullptr);
        SCOPED_TRACE(testing::Message() << "child " << c);
        std::vector<int> listed = kelp_test::decode_list(child->list);
        size_t before = scene.asked.size();
        subdivide_node(child, s.o, s.o->memory.memblocks[0]->arena, ChildLeaves::allowed);
        std::vector<int> asked(scene.asked.begin() + static_cast<long>(before), scene.asked.end());
        EXPECT_EQ(asked, listed);
    }
}

// Leaves arise only with allow_leaves: below the threshold, or below
// min_half whatever the count.
TEST(Subdivide, LeavesByThresholdAndMinHalf) {
    HostScene scene;
    for (int i = 0; i < 4; ++i) scene.add_small({-0.5, -0.5, -0.5}, 0.1);  // child 0: 4
    for (int i = 0; i < 5; ++i) scene.add_small({0.5, 0.5, 0.5}, 0.1);     // child 7: 5
    OctreeScope s;
    scene.declare(s.o);
    s.o->params.surface_threshold = 5;
    s.o->grid.min_half = 0;
    OctreeNode *node = pending_over_all(s.o, {0, 0, 0}, 1);
    subdivide_node(node, s.o, s.o->memory.memblocks[0]->arena, ChildLeaves::allowed);
    ASSERT_TRUE(is_leaf(node->children[0]));
    EXPECT_EQ(kelp_test::words_of(leaf_list(node->children[0])),
              (std::vector<uint16_t>{0xC000, 4, 0x4000, 0}));
    EXPECT_EQ(node->children[7]->population, -5);

    node = pending_over_all(s.o, {0, 0, 0}, 1);
    s.o->grid.min_half = 0.5000001;  // the children's half edge 0.5 is below it
    subdivide_node(node, s.o, s.o->memory.memblocks[0]->arena, ChildLeaves::allowed);
    EXPECT_TRUE(is_leaf(node->children[0]));
    EXPECT_TRUE(is_leaf(node->children[7]));

    node = pending_over_all(s.o, {0, 0, 0}, 1);
    subdivide_node(node, s.o, s.o->memory.memblocks[0]->arena, ChildLeaves::when_futile);
    EXPECT_FALSE(is_leaf(node->children[0]));
    EXPECT_FALSE(is_leaf(node->children[7]));
}

// A split that separates nothing ends there: copies of one triangle that
// spans the node reach every child with every surface, and each child is a
// leaf, above the grid and below an expanded cell too, where leaves are not
// otherwise allowed: one leaf for them all. Surfaces that all lie
// in one child, or one surface that some child lacks, split on as before.
TEST(Subdivide, SplitThatSeparatesNothingMakesLeaves) {
    const Vec big[3] = {{-5, -5, 0.01}, {5, -5, 0.01}, {0, 5, -0.01}};  // through every child
    struct Case {
        const char *what;
        int spanning, clustered, stray;
        bool leaves;
    } cases[] = {
        {"copies spanning the node", 20, 0, 0, true},
        {"a cluster in one child", 0, 20, 0, false},
        {"copies and one small surface", 20, 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostScene scene;
        for (int i = 0; i < c.spanning; ++i) scene.add(big[0], big[1], big[2]);
        for (int i = 0; i < c.clustered; ++i) scene.add_small({0.3, 0.3, 0.3 + 0.01 * i}, 0.1);
        for (int i = 0; i < c.stray; ++i) scene.add_small({-0.5, 0.5, 0.5}, 0.05);
        OctreeScope s;
        scene.declare(s.o);
        s.o->params.surface_threshold = 5;
        s.o->grid.min_half = 0;
        for (ChildLeaves kind : {ChildLeaves::when_futile, ChildLeaves::allowed}) {
            OctreeNode *node = pending_over_all(s.o, {0, 0, 0}, 1);
            expect_split_word_for_word(node, s.o, kind);
            int leaves = 0, nodes = 0;
            for (OctreeNode *child : node->children)
                if (child) is_leaf(child) ? ++leaves : ++nodes;
            EXPECT_EQ(leaves > 0, c.leaves);
            EXPECT_EQ(nodes == 0, c.leaves);
            if (c.leaves) {  // one leaf for them all
                std::set<OctreeNode *> distinct;
                for (OctreeNode *child : node->children)
                    if (child) distinct.insert(child);
                EXPECT_EQ(distinct.size(), 1u);
            }
        }
    }
}

// 140000 surfaces alternating between the lower and the upper x half: each
// child gets 70000 single words, more than the work area's default segment.
TEST(Subdivide, ChildListsLongerThanTheWorkArea) {
    HostScene scene;
    for (int i = 0; i < 140000; ++i) scene.add_small({i % 2 ? 0.5 : -0.5, 0.5, 0.5}, 0.01);
    OctreeScope s;
    scene.declare(s.o);
    OctreeNode *node = pending_over_all(s.o, {0, 0, 0}, 1);
    expect_split_word_for_word(node, s.o, ChildLeaves::when_futile);
    EXPECT_GT(kelp_test::list_words(node->children[6]->list), kSplitSegmentWords);
    EXPECT_EQ(node->children[6]->population, -70000);
    EXPECT_EQ(node->children[7]->population, -70000);
    EXPECT_EQ(split_area_capacity(), kSplitSegmentWords);  // back to its size
}

// The same through lock: the root's two halves along x get the even and the
// odd surfaces, and every top-level cell is built from those long lists.
TEST(Subdivide, LockSplitsARootWhoseChildrenNeedLongLists) {
    HostScene scene;
    const int n = 140000;
    for (int i = 0; i < n; ++i) scene.add_small({i % 2 ? 0.8 : 0.1, 0.002, 0.002}, 0.004);
    scene.add({0, 0, 0}, {1, 0.01, 0.01}, {0, 0.01, 0});  // spans the box
    OctreeScope s;
    scene.declare(s.o);
    KeLP_set_surface_threshold(35000, s.o);  // 4 wanted cells along x
    KeLP_lock_octree(s.o);
    ASSERT_EQ(s.o->grid.cells[0], 4);
    ASSERT_EQ(s.o->grid.depth, 2);
    OctreeNode *root = s.o->grid.root;
    ASSERT_NE(root->children[0], nullptr);
    ASSERT_NE(root->children[1], nullptr);
    std::vector<int> lower = kelp_test::decode_list(root->children[0]->list);
    std::vector<int> upper = kelp_test::decode_list(root->children[1]->list);
    std::vector<int> even, odd;
    for (int i = 0; i < n; ++i) (i % 2 ? odd : even).push_back(i);
    even.push_back(n);
    odd.push_back(n);
    EXPECT_EQ(lower, even);
    EXPECT_EQ(upper, odd);
    EXPECT_EQ(kelp_test::list_fault(root->children[0]->list, s.o), "");
    int built = 0;
    for (int x = 0; x < 4; ++x) {
        void *cell = fetch_top_cell(s.o, x, 0, 0);
        if (cell && !is_leaf(cell)) built += static_cast<OctreeNode *>(cell)->population;
    }
    EXPECT_GE(built, n + 1);
}

// 64 one-triangle sub-cells, numbered in a shuffled order: entry i of the
// table is sub-cell (i mod 4, i / 4 mod 4, i / 16) two levels down.
class SubcellMapping : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<int> cell_of(64);
        std::iota(cell_of.begin(), cell_of.end(), 0);
        std::shuffle(cell_of.begin(), cell_of.end(), std::mt19937(64));
        surface_in.assign(64, -1);
        for (int t = 0; t < 64; ++t) {
            int i = cell_of[static_cast<size_t>(t)];
            Vec at{-1 + 0.5 * (i % 4) + 0.2, -1 + 0.5 * (i / 4 % 4) + 0.2,
                   -1 + 0.5 * (i / 16) + 0.2};
            scene.add_small(at, 0.05);
            surface_in[static_cast<size_t>(i)] = t;
        }
        scene.declare(s.o);
        s.o->params.surface_threshold = 2;
        s.o->grid.min_half = 0;
        node = pending_over_all(s.o, {0, 0, 0}, 1);
    }
    void expect_entry(int i, void *entry) {
        SCOPED_TRACE(testing::Message() << "entry " << i);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(is_leaf(entry));
        EXPECT_EQ(kelp_test::decode_list(leaf_list(entry)),
                  std::vector<int>{surface_in[static_cast<size_t>(i)]});
        EXPECT_EQ(node->subcells[i], entry);
    }
    OctreeScope s;
    HostScene scene;
    std::vector<int> surface_in;
    OctreeNode *node = nullptr;
};

TEST_F(SubcellMapping, EveryEntryIsTheSubcellTwoLevelsDown) {
    expand_cell(node, s.o, s.o->memory.memblocks[0], false);
    ASSERT_GT(node->population, 0);
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(is_not_built(node->subcells[i]));
    // The three named cases: 63 is child 7's child 7, 1 child 0's child 1,
    // 2 child 1's child 0.
    for (int i : {63, 1, 2}) {
        OctreeNode *child = node->children[i == 63 ? 7 : i == 1 ? 0 : 1];
        void *entry = fetch_subcell(node, s.o, i, s.o->memory.memblocks[0]);
        EXPECT_EQ(entry, child->children[i == 63 ? 7 : i == 1 ? 1 : 0]);
        expect_entry(i, entry);
    }
    for (int i = 0; i < 64; ++i)
        expect_entry(i, fetch_subcell(node, s.o, i, s.o->memory.memblocks[0]));
}

// Called on a node that is still pending (a walk never does), the fetch
// splits it and gives it a table of its own rather than writing into its list.
TEST_F(SubcellMapping, PendingNodeGetsATableFirst) {
    const uint16_t *list = node->list;
    std::vector<uint16_t> before = kelp_test::words_of(list);
    void *entry = fetch_subcell(node, s.o, 21, s.o->memory.memblocks[0]);
    expect_entry(21, entry);
    EXPECT_EQ(kelp_test::words_of(list), before);
    for (int i = 0; i < 64; ++i)
        if (i != 21) {
            EXPECT_TRUE(is_not_built(node->subcells[i])) << i;
        }
    for (int i = 0; i < 64; ++i)
        expect_entry(i, fetch_subcell(node, s.o, i, s.o->memory.memblocks[0]));
}

}  // namespace
