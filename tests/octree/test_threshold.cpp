// The automatic surface threshold and the number of wanted cells.
#include <random>

#include "octree/grid.h"
#include "octree/threshold.h"
#include "octree_util.h"

using namespace kelp;
using kelp_test::OctreeScope;

namespace {

struct Case {
    const char *name;
    int surfaces;
    int64_t total, limit;
    int cost_weight, memory_mode;
    int expected;
};

// Each case pins one rule of the choice.
const Case kCases[] = {
    {"no limit", 1000, 100000, 0, 0, 0, 60},
    {"no limit, memory-saving", 1000, 100000, 0, 0, 1, 60},
    {"huge limit fits at 7", 1000, 100000, 2000000000, 0, 0, 7},
    // 10000 x 793 = 7.93e6 and 10000 x 607 = 6.07e6 do not fit under 6e6;
    // 10000 x 507 does.
    {"smallest that fits", 10000, 0, 6000000, 0, 0, 9},
    // An estimate equal to the limit does not fit.
    {"equal does not fit", 10000, 0, 5070000, 0, 0, 10},
    {"total counts", 10000, 1000000, 6070000 + 1000000 + 1, 0, 0, 8},
    // 1.5 x 6e6 = 9e6 > 7.93e6: memory-saving mode fits at 7.
    {"memory-saving factor 1.5", 10000, 0, 6000000, 0, 1, 7},
    {"nothing fits", 1000000, 0, 10000000, 0, 0, 60},
    // With few surfaces the cost term dominates and holds the threshold at
    // the memory choice; with many, the falling memory term lets it climb up
    // to the first equal estimate (148 at 29 and at 30), where the growing
    // cost term stops it.
    {"heavy weight stays", 10, 0, 2000000000, 1000000, 0, 7},
    {"light weight climbs", 1000000, 0, 2000000000, 1, 0, 29},
    // A climb from a memory choice of 59 ends at 60.
    {"climb stops at 60", 100000000, 0, 100000000 + 95LL * 100000000 - 1, 1, 0, 60},
};

class ThresholdChoice : public ::testing::TestWithParam<Case> {};

TEST_P(ThresholdChoice, PicksTheExpectedThreshold) {
    const Case &c = GetParam();
    OctreeScope s;
    s.o->scene.surface_count = c.surfaces;
    s.o->memory.total_size = c.total;
    s.o->params.size_limit = c.limit;
    s.o->params.cost_weight = c.cost_weight;
    s.o->params.memory_mode = c.memory_mode;
    choose_surface_threshold(s.o);
    EXPECT_EQ(s.o->params.surface_threshold, c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ThresholdChoice, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(ThresholdChoice, TableHoldsTheEstimates) {
    EXPECT_EQ(kBytesPerSurface[5], 1361.0f);
    EXPECT_EQ(kBytesPerSurface[7], 793.0f);
    EXPECT_EQ(kBytesPerSurface[33], 128.0f);
    EXPECT_EQ(kBytesPerSurface[60], 93.0f);
    for (int i = 8; i <= 60; ++i) EXPECT_LE(kBytesPerSurface[i], kBytesPerSurface[i - 1]) << i;
}

TEST(ThresholdChoice, CostTermGrowsLinearly) {
    OctreeScope s;
    s.o->scene.surface_count = 0;
    s.o->params.cost_weight = 10;
    EXPECT_DOUBLE_EQ(threshold_cost(s.o, 5), 200.0);
    EXPECT_NEAR(threshold_cost(s.o, 60), (55 * 0.3818181818181818 + 20) * 10, 1e-9);
    s.o->scene.surface_count = 4;
    s.o->params.cost_weight = 0;
    EXPECT_DOUBLE_EQ(threshold_cost(s.o, 7), 793.0);
}

// Against the definition: the weighted choice starts at the memory choice,
// climbs only while the cost does not increase, and stops at the first rise
// or at 60.
TEST(ThresholdChoice, CostWeightNeverLowersAndNeverPasses60) {
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    OctreeScope s;
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
        s.o->scene.surface_count = static_cast<int>(rng() % 2000000) + 1;
        s.o->memory.total_size = rng() % 10000000;
        s.o->params.size_limit = rng() % 4 == 0 ? 0 : 5000001 + rng() % 1000000000;
        s.o->params.memory_mode = rng() % 2;
        s.o->params.cost_weight = 0;
        choose_surface_threshold(s.o);
        int memory_choice = s.o->params.surface_threshold;

        s.o->params.cost_weight =
            static_cast<int>(rng() % 3 == 0 ? rng() % 100 + 1 : rng() % 100000000 + 1);
        choose_surface_threshold(s.o);
        int i = s.o->params.surface_threshold;
        ASSERT_GE(i, memory_choice);
        ASSERT_LE(i, 60);
        for (int j = memory_choice; j < i; ++j)
            ASSERT_LE(threshold_cost(s.o, j + 1), threshold_cost(s.o, j)) << j;
        if (i < 60) {
            ASSERT_GT(threshold_cost(s.o, i + 1), threshold_cost(s.o, i));
        }
    }
}

TEST(WantedCells, SurfacesOverThresholdTruncated) {
    OctreeScope s;
    s.o->params.surface_threshold = 100;
    s.o->scene.surface_count = 12345;
    EXPECT_EQ(wanted_cells(s.o), 123);
    s.o->scene.surface_count = 99;
    EXPECT_EQ(wanted_cells(s.o), 0);
    s.o->params.surface_threshold = 5;
    s.o->scene.surface_count = 100000000;
    EXPECT_EQ(wanted_cells(s.o), 1000000);
    s.o->params.memory_mode = 1;
    EXPECT_EQ(wanted_cells(s.o), 1000);
    s.o->scene.surface_count = 4999;
    EXPECT_EQ(wanted_cells(s.o), 999);
}

// A threshold the host set is used as it stands, and reported.
TEST(ThresholdChoice, HostThresholdUsedUnchanged) {
    kelp_test::HostScene scene;
    for (int i = 0; i < 250; ++i) scene.add_small({i * 0.01, 0, 0}, 0.005);
    OctreeScope s;
    scene.declare(s.o);
    KeLP_set_surface_threshold(100, s.o);
    KeLP_lock_octree(s.o);
    EXPECT_EQ(s.o->params.surface_threshold, 100);
    EXPECT_EQ(wanted_cells(s.o), 2);
}

}  // namespace
