// ImageMagick's convert as a second decoder and as an encoder of variants.
// /usr/bin/convert is named explicitly: other programs called convert may
// come first on the PATH.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KeLP.h"

namespace kelp_test {

// Empty when /usr/bin/convert is ImageMagick, else what is wrong.
std::string magick_problem();

// Runs convert with the arguments (already quoted for the shell); returns
// "" on success or the failure.
std::string magick_run(const std::string &arguments);

// ImageMagick's decode of a file, top row first, 8 bits per channel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};
std::string magick_decode(const std::string &path, Picture &picture);

// Writes a picture (top row first) as a binary PPM for convert to read.
void write_ppm(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb);

// "" when every pixel of the Image (row 0 at the bottom) equals the
// picture's (row 0 at the top) within `tolerance`, else the first
// difference and the count.
std::string compare(const Image &image, const Picture &picture, int tolerance = 0);

}  // namespace kelp_test

#ifdef _WIN32
// A Windows program cannot start the Linux convert, not even under Wine:
// the comparisons with ImageMagick run in the Linux build.
#define REQUIRE_MAGICK() GTEST_SKIP() << "ImageMagick is compared in the Linux build only"
#else
// Fails the test with the reason when convert cannot be used.
#define REQUIRE_MAGICK()                                                                       \
    do {                                                                                       \
        std::string problem_ = kelp_test::magick_problem();                                    \
        ASSERT_TRUE(problem_.empty())                                                          \
            << problem_ << " (install Debian's imagemagick package: scripts/deps.sh does it)"; \
    } while (0)
#endif
