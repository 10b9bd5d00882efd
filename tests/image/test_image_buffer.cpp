// Image records: sizes accepted and refused, and memory exhaustion.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <climits>
#include <cstdlib>

#include "image_files.h"

using namespace kelp_test;

TEST(ImageAllocate, BlackImageOfTheAskedSize) {
    const struct {
        int width, height;
    } sizes[] = {{3, 2}, {1, 1}, {0, 0}, {0, 7}, {7, 0}, {1, 1000}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        ImagePtr image(KeLPIMAGE_allocate(size.width, size.height));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, size.width);
        EXPECT_EQ(image->height, size.height);
        EXPECT_EQ(image->reserved, 0);
        ASSERT_NE(image->pixels, nullptr);
        size_t bytes = size_t(size.width) * size.height * 3;
        for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(image->pixels[i], 0) << "byte " << i;
    }
}

TEST(ImageAllocate, RefusesNegativeSizesAndByteCountsBeyondAnInt) {
    const struct {
        int width, height;
    } sizes[] = {
        {-1, 1},
        {1, -1},
        {-1, -1},
        {INT_MIN, 1},
        {1, INT_MIN},
        {INT_MAX, INT_MAX},
        {65536, 65536},
        {INT_MAX / 3 + 1, 1},
        {1, INT_MAX / 3 + 1},
        {46341, 46341},  // the pixel count alone passes INT_MAX
    };
    for (const auto &size : sizes)
        EXPECT_EQ(KeLPIMAGE_allocate(size.width, size.height), nullptr)
            << size.width << " x " << size.height;
}

TEST(ImageAllocate, DeallocateAcceptsNull) { KeLPIMAGE_deallocate(nullptr); }

#if defined(__SANITIZE_ADDRESS__)
#define KELP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELP_ASAN 1
#endif
#endif

#if defined(_WIN32) && !defined(_WIN64)
// A 32-bit Windows process has 2 GB of address space in all, so 2 GB of
// pixels never fit.
TEST(ImageAllocate, ReturnsNullWhenMemoryRunsOut) {
    EXPECT_EQ(KeLPIMAGE_allocate(26000, 26000), nullptr);
}
#elif !defined(KELP_ASAN)
// The sanitizer reserves far more address space than any limit allows, so
// memory exhaustion is only staged in plain builds.
namespace {

// Runs in a child process: 1.2 GB under a 256 MB address-space limit.
[[noreturn]] void allocate_beyond_the_limit() {
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = 256u << 20;
    setrlimit(RLIMIT_AS, &limit);
    Image *image = KeLPIMAGE_allocate(20000, 20000);
    std::exit(image == nullptr ? 0 : 1);
}

}  // namespace

TEST(ImageAllocate, ReturnsNullWhenMemoryRunsOut) {
    EXPECT_EXIT(allocate_beyond_the_limit(), testing::ExitedWithCode(0), "");
}
#endif
