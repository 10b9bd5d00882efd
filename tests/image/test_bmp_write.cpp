// The writer: exact bytes, round trips, ImageMagick reading our files, and
// files that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_files.h"
#include "magick.h"

using namespace kelp_test;

namespace {

// rgb is copied whole with no bounds check, so it must hold at most width * height * 3 bytes, and
// the sizes must be ones the allocator accepts. Fewer bytes would leave the tail black, as the
// allocator made it.
ImagePtr make_image(int width, int height, const std::vector<uint8_t> &rgb) {
    ImagePtr image(KeLPIMAGE_allocate(width, height));
    std::copy(rgb.begin(), rgb.end(), image->pixels);
    return image;
}

// Goes through a real file because the writer takes a path, not a buffer. The result is checked
// with EXPECT since the fatal ASSERT forms need a function returning void. The bytes are read into
// the return value before the TempFile goes out of scope.
std::vector<uint8_t> written_bytes(Image &image) {
    TempFile file("write");
    EXPECT_EQ(KeLPIMAGE_write(&image, file.path().c_str()), 0);
    return read_file(file.path());
}

}  // namespace

TEST(BmpWrite, ExactBytes) {
    // One-row images, so each expected file is the 54-byte header plus a single row. Width 1 has 3
    // pixel bytes and 1 of padding, 58 in all; width 2 has 6 and 2, giving 62; width 4 has 12 and
    // none, giving 66. Pixels go in as R, G, B and come out as B, G, R. The field at offset 38
    // follows the width: 1, 2, 4.
    const struct {
        int width;
        std::vector<uint8_t> rgb;
        std::vector<uint8_t> file;
    } cases[] = {
        {1, {1, 2, 3}, {'B', 'M', 58, 0, 0, 0, 0, 0, 0,  0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0,
                        0,   0,   1,  0, 0, 0, 1, 0, 24, 0, 0,  0, 0, 0, 4,  0, 0, 0, 1, 0,
                        0,   0,   1,  0, 0, 0, 0, 0, 0,  0, 0,  0, 0, 0, 3,  2, 1, 0}},
        {2, {1, 2, 3, 4, 5, 6}, {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0,  0, 40, 0,
                                 0,   0,   2,  0, 0, 0, 1, 0, 0, 0, 1,  0, 24, 0, 0,  0,
                                 0,   0,   8,  0, 0, 0, 2, 0, 0, 0, 1,  0, 0,  0, 0,  0,
                                 0,   0,   0,  0, 0, 0, 3, 2, 1, 6, 5,  4, 0,  0}},
        {4,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {'B', 'M', 66, 0, 0, 0, 0,  0, 0, 0, 54, 0, 0,  0, 40, 0, 0, 0, 4, 0,  0,  0,
          1,   0,   0,  0, 1, 0, 24, 0, 0, 0, 0,  0, 12, 0, 0,  0, 4, 0, 0, 0,  1,  0,
          0,   0,   0,  0, 0, 0, 0,  0, 0, 0, 3,  2, 1,  6, 5,  4, 9, 8, 7, 12, 11, 10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x 1");
        ImagePtr image = make_image(c.width, 1, c.rgb);
        EXPECT_EQ(written_bytes(*image), c.file);
    }
}

TEST(BmpWrite, RoundTripAtOddWidths) {
    // No width here is a multiple of 4, so every row needs padding. It equals width mod 4: 1 byte
    // for width 5, 2 for width 6, 3 for width 7.
    const int widths[] = {1, 2, 3, 5, 6, 7, 9, 13, 31, 127, 1001};
    const int heights[] = {1, 2, 5};
    for (int width : widths) {
        for (int height : heights) {
            // Heights stay below 100, so each size gets its own seed, and the trace below is
            // enough to rebuild the failing image.
            uint32_t seed = uint32_t(width * 100 + height);
            SCOPED_TRACE(testing::Message() << width << " x " << height << ", seed " << seed);
            std::vector<uint8_t> rgb = noise(width, height, seed);
            ImagePtr image = make_image(width, height, rgb);
            TempFile file("roundtrip");
            ASSERT_EQ(KeLPIMAGE_write(image.get(), file.path().c_str()), 0);
            // Rounds the row up to a multiple of 4: width 5 gives 15 bytes, (15 + 3) / 4 * 4 = 16,
            // so a height of 2 makes a file of 54 + 32 = 86 bytes.
            size_t stride = (3 * size_t(width) + 3) / 4 * 4;
            EXPECT_EQ(read_file(file.path()).size(), 54 + stride * height);
            ImagePtr back(KeLPIMAGE_read(file.path().c_str()));
            ASSERT_TRUE(back);
            EXPECT_EQ(back->width, width);
            EXPECT_EQ(back->height, height);
            // The pixels in memory are packed, so padding that leaked into a row would shift all
            // that follows. A writer and a reader that both reversed the rows would still agree
            // here; the ImageMagick test below is what fixes the row order.
            EXPECT_EQ(std::vector<uint8_t>(back->pixels, back->pixels + rgb.size()), rgb);
        }
    }
}

// Our files as another decoder sees them: the same pixels, and row 0 at
// the bottom of the picture.
TEST(BmpWrite, ImageMagickReadsTheSamePicture) {
    REQUIRE_MAGICK();
    // These widths need 1, 3, 2 and 1 bytes of padding, so each possible non-zero amount is seen
    // by the other decoder.
    for (int width : {1, 3, 6, 13}) {
        const int height = 4;
        SCOPED_TRACE(testing::Message() << width << " x " << height << ", seed " << width);
        ImagePtr image = make_image(width, height, noise(width, height, uint32_t(width)));
        TempFile file("magick");
        ASSERT_EQ(KeLPIMAGE_write(image.get(), file.path().c_str()), 0);
        Picture picture;
        std::string problem = magick_decode(file.path(), picture);
        // An empty string means success. The test must stop on anything else, as the picture could
        // not then be compared.
        ASSERT_EQ(problem, "");
        EXPECT_EQ(compare(*image, picture), "");
    }
}

TEST(BmpWrite, LeavesTheImageUnchanged) {
    std::vector<uint8_t> rgb = noise(5, 3, 7);
    ImagePtr image = make_image(5, 3, rgb);
    // Kept so that a buffer swapped for another with equal contents is noticed too.
    unsigned char *pixels = image->pixels;
    written_bytes(*image);
    EXPECT_EQ(image->width, 5);
    EXPECT_EQ(image->height, 3);
    EXPECT_EQ(image->reserved, 0);
    EXPECT_EQ(image->pixels, pixels);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + rgb.size()), rgb);
}

// A bitmap has at least one pixel (the reader, like ImageMagick, refuses a
// width or height of 0), so an empty image is refused rather than written
// as a file nothing reads back: no file is created, and a file already
// under the name is left as it was.
TEST(BmpWrite, EmptyImagesAreRefused) {
    const struct { int width, height; } sizes[] = {{0, 0}, {5, 0}, {0, 5}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        // The allocator accepts a size of 0 and returns a real record, so the refusal below is the
        // writer's own.
        ImagePtr image(KeLPIMAGE_allocate(size.width, size.height));
        ASSERT_TRUE(image);
        TempFile file("empty");
        EXPECT_EQ(KeLPIMAGE_write(image.get(), file.path().c_str()), -1);
        struct stat info;
        EXPECT_NE(stat(file.path().c_str(), &info), 0) << "file created";

        // This half must come second, since it creates the file whose absence was just checked. A
        // writer that opened the path before checking the sizes would return -1 as well, but leave
        // these four bytes truncated.
        const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};
        write_file(file.path(), before);
        EXPECT_EQ(KeLPIMAGE_write(image.get(), file.path().c_str()), -1);
        EXPECT_EQ(read_file(file.path()), before);
    }
}

TEST(BmpWrite, FailuresReturnMinusOne) {
    ImagePtr image = make_image(2, 2, noise(2, 2, 1));
    EXPECT_EQ(KeLPIMAGE_write(image.get(), "/nonexistent-kelp-folder/out.bmp"), -1);
    EXPECT_EQ(KeLPIMAGE_write(image.get(), KELP_SOURCE_DIR), -1) << "a folder";
    EXPECT_EQ(KeLPIMAGE_write(image.get(), nullptr), -1);
    EXPECT_EQ(KeLPIMAGE_write(nullptr, "/dev/null"), -1);
    // The control for the lines above: the same image succeeds on a path that can be written, and
    // the same path failed only for the null image.
    EXPECT_EQ(KeLPIMAGE_write(image.get(), "/dev/null"), 0);
}

// Writes into a full device fail on the way (at the latest when the buffer
// is flushed), not only at the close.
TEST(BmpWrite, FailedWritesReturnMinusOne) {
    struct stat info;
    if (stat("/dev/full", &info) != 0) GTEST_SKIP() << "no /dev/full here";
    // Width 1 makes 54 + 50 * 4 = 254 bytes, which can wait in a buffer until the flush; width
    // 1000 makes 54 + 50 * 3000 = 150054, enough to overrun a usual buffer while rows are still
    // being written.
    for (int width : {1, 1000}) {
        ImagePtr image = make_image(width, 50, noise(width, 50, 2));
        EXPECT_EQ(KeLPIMAGE_write(image.get(), "/dev/full"), -1) << width << " x 50";
    }
}

// A record the host filled with impossible sizes is refused before any file
// is created.
TEST(BmpWrite, RefusesImpossibleRecordsWithoutCreatingTheFile) {
    ImagePtr image(KeLPIMAGE_allocate(2, 2));
    const struct {
        int width, height;
        // The last case has 2^32 pixels: a size computed in 32 bits would wrap to 0 and look
        // harmless.
        bool null_pixels;
    } bad[] = {{-1, 2, false}, {2, -1, false}, {2, 2, true}, {1 << 30, 4, false}};
    for (const auto &b : bad) {
        // A shallow copy: it shares the pixels that image owns and frees, and spoiling its fields
        // leaves the original intact for the next case.
        Image record = *image;
        record.width = b.width;
        record.height = b.height;
        if (b.null_pixels) record.pixels = nullptr;
        TempFile file("refused");
        EXPECT_EQ(KeLPIMAGE_write(&record, file.path().c_str()), -1)
            << b.width << " x " << b.height;
        struct stat info;
        EXPECT_NE(stat(file.path().c_str(), &info), 0) << "file created for " << b.width;
    }
}
