// Under a tight memory limit the octree drops records and, in memory-saving
// mode, whole sub-trees, many times over; the answers must not change.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/capture.h"
#include "trace_fixture.h"

using namespace kelp_test;

namespace {

// Counts the compressions reported on the verbose stream.
int count_compressions(const std::string &log) {
    int n = 0;
    // Stepping on by one character from each match counts every occurrence once and ends when find
    // returns npos.
    for (size_t at = log.find("before compression"); at != std::string::npos;
         at = log.find("before compression", at + 1))
        ++n;
    return n;
}

// The parameter is the octree's memory_saving option.
class MemoryPressure : public ::testing::TestWithParam<bool> {};

TEST_P(MemoryPressure, LimitedOctreeAnswersLikeAnUnlimitedOne) {
    const bool memory_saving = GetParam();
    std::mt19937_64 rng(31);
    Scene scene = terrain(rng, 450, 100.0, 8.0);  // 405,000 triangles

    QuietStreams quiet;
    OctreeOptions unlimited{
        .threshold = 6, .size_limit = 0, .memory_saving = memory_saving, .seed = 77};
    // Copying the options keeps the seed and threshold equal, so the size limit is the only
    // difference and answers can be compared exactly, without a tolerance.
    OctreeOptions limited = unlimited;
    limited.size_limit = 5000001;
    Octree *a = make_octree(scene, unlimited);
    Octree *b = make_octree(scene, limited);
    ASSERT_EQ(a->cells[0], b->cells[0]);
    ASSERT_EQ(a->grid_origin[0], b->grid_origin[0]);

    kelp_test::Capture log;
    // Set after both octrees are made, so the log holds only what is reported while rays are
    // traced.
    KeLP_VERBOSE = log.file();

    int dropped_records = 0;
    const int rays = 40000;
    for (int i = 0; i < rays; ++i) {
        // Origins start above the terrain and reach 5 past its sides, with every direction
        // pointing down, so some rays can miss.
        double o[3] = {uniform(rng, -5, 105), uniform(rng, -5, 105), uniform(rng, 9, 30)};
        double d[3] = {uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, -1, -0.05)};
        const int64_t records_before = b->record_arena->total_bytes;
        Ray ra = make_ray(a, o, d), rb = make_ray(b, o, d);
        Ray ha{}, hb{};
        int hit_a = KeLP_ray_trace(&ra, &ha), hit_b = KeLP_ray_trace(&rb, &hb);
        ASSERT_EQ(hit_a, hit_b) << "ray " << i;
        if (hit_a) {
            ASSERT_EQ(ha.hit_surface, hb.hit_surface) << "ray " << i;
            ASSERT_EQ(ha.hit_distance, hb.hit_distance) << "ray " << i;
            // A shadow ray back up from the hit, through the rebuilt parts.
            double up[3] = {0, 0, 1};
            // The hit record serves as the next ray: it already starts at the hit point and only
            // needs a new direction.
            KeLP_set_ray_direction(&ha, up[0], up[1], up[2]);
            KeLP_set_ray_direction(&hb, up[0], up[1], up[2]);
            ASSERT_EQ(KeLP_shadow_trace(&ha, 50), KeLP_shadow_trace(&hb, 50)) << "ray " << i;
        }
        // Compares the arena before and after both traces of this ray. A drop that is refilled
        // past the old size within the same ray goes uncounted, so the total is a lower bound.
        if (b->record_arena->total_bytes < records_before) ++dropped_records;
    }
    // Detached before the log is read and before Capture goes out of scope, so no later call
    // writes to its file.
    KeLP_VERBOSE = nullptr;
    std::string text = log.text();
    EXPECT_GE(dropped_records, 2) << "the records were never dropped";
    // Without these checks the test could pass with a limit too loose to trigger anything.
    if (memory_saving) {
        EXPECT_GE(count_compressions(text), 2) << "the limit never bit";
        EXPECT_GT(b->memblock_count, 1) << "no cell got a memblock of its own";
    }
    KeLP_free(a);
    KeLP_free(b);
}

INSTANTIATE_TEST_SUITE_P(Modes, MemoryPressure, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // Becomes the last part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores.
                             return std::string(info.param ? "memory_saving" : "plain");
                         });

}  // namespace
