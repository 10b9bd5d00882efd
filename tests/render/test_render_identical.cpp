// Settings that must not change a single byte of the picture.
#include <gtest/gtest.h>

#include <string>

#include "render_run.h"

namespace render_test {
namespace {

std::string render_to(const std::string &name, const std::string &args, RunResult &r) {
    std::string bmp = scratch(name);
    std::remove(bmp.c_str());
    r = run_render(args + " -o \"" + bmp + "\"");
    return bmp;
}

// Each thread has its own octree; all are locked after the same seed, so
// they share one grid and answer every ray alike.
TEST(RenderIdentical, OneAndFourThreads) {
    const std::string scene = "--detail 60 --width 160 --height 90 --ao 2";
    RunResult one, four;
    std::string a = render_to("threads1.bmp", scene + " --threads 1", one);
    std::string b = render_to("threads4.bmp", scene + " --threads 4", four);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_TRUE(same_bytes(a, b));
}

// Under a limit the library drops the surface records and rebuilds them;
// with the threshold fixed both octrees have the same leaves.
TEST(RenderIdentical, WithAndWithoutMemoryLimit) {
    const std::string scene =
        "--detail 200 --width 240 --height 135 --ao 1 --threads 1 --surface-threshold 10 --verbose";
    RunResult free_run, limited;
    std::string a = render_to("unlimited.bmp", scene + " --memory-limit 0", free_run);
    std::string b = render_to("limited.bmp", scene + " --memory-limit 5000001", limited);
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_TRUE(same_bytes(a, b));
    // The limit had work to do: without it the records outgrow 5 MB, with
    // it they were dropped on the way.
    double unlimited_records = last_megabytes(free_run.err, "compressible data 1");
    double limited_records = last_megabytes(limited.err, "compressible data 1");
    EXPECT_GT(unlimited_records, 5.0);
    EXPECT_LT(limited_records, unlimited_records);
}

// Memory-saving mode empties whole sub-trees under a limit and rebuilds
// them when rays come back.
TEST(RenderIdentical, MemorySavingWithAndWithoutLimit) {
    const std::string scene =
        "--detail 200 --width 240 --height 135 --ao 1 --threads 1 --surface-threshold 10 "
        "--memory-saving --verbose";
    RunResult free_run, limited;
    std::string a = render_to("saving_unlimited.bmp", scene + " --memory-limit 0", free_run);
    std::string b = render_to("saving_limited.bmp", scene + " --memory-limit 5000001", limited);
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_TRUE(same_bytes(a, b));
    EXPECT_NE(limited.err.find("before compression"), std::string::npos);
    EXPECT_EQ(free_run.err.find("before compression"), std::string::npos);
}

// The packed layout, kelp-render's default, tests blocks of a leaf's
// triangles at once and answers every ray as the default layout does; under
// a limit both drop and rebuild what they hold.
TEST(RenderIdentical, PackedAndDefaultLayouts) {
    const std::string scene =
        "--detail 200 --width 240 --height 135 --ao 1 --threads 1 --surface-threshold 10 --verbose";
    for (const char *limit : {"0", "5000001"}) {
        SCOPED_TRACE(std::string("--memory-limit ") + limit);
        RunResult packed, plain, chosen;
        std::string a = render_to("packed.bmp",
                                  scene + " --memory-limit " + limit + " --layout packed", packed);
        std::string b = render_to("default_layout.bmp",
                                  scene + " --memory-limit " + limit + " --layout default", plain);
        std::string c = render_to("layout_unset.bmp", scene + " --memory-limit " + limit, chosen);
        ASSERT_EQ(packed.status, 0) << packed.err;
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(chosen.status, 0) << chosen.err;
        EXPECT_TRUE(same_bytes(a, b));
        EXPECT_TRUE(same_bytes(a, c));
        // Each run traced the layout it was given, packed when none is.
        EXPECT_GT(last_megabytes(packed.err, "packed leaves"), 0.0);
        EXPECT_GT(last_megabytes(chosen.err, "packed leaves"), 0.0);
        EXPECT_EQ(plain.err.find("packed leaves"), std::string::npos);
    }
}

}  // namespace
}  // namespace render_test
