// The reader against ImageMagick on files ImageMagick writes: each depth and
// layout it can produce, at odd widths, compared pixel for pixel with its own
// decode of the same file. (It writes no RLE4 and no 5-5-5 file without bit
// fields; the suite's pal4rle.bmp and rgb16.bmp cover those.)
//
// ImageMagick misreads the top rows of the 1-pixel-wide RLE8 files it
// writes itself (they come out in one repeated colour). So each RLE file is
// also written uncompressed from the same quantized image, and that twin's
// decode is the reference; ImageMagick's decode of the RLE file itself is
// compared at the other widths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_files.h"
#include "magick.h"

using namespace kelp_test;

namespace {

struct Variant {
    const char *name;
    const char *options;  // convert options between the input and the output
    const char *format;   // output format prefix
    uint32_t header_size;
    int bits;
    uint32_t compression;
};

void PrintTo(const Variant &v, std::ostream *out) { *out << v.name; }

const Variant kVariants[] = {
    {"pal1", "-colors 2 -compress None", "BMP3:", 40, 1, 0},
    {"pal1_v5", "-colors 2 -compress None", "BMP:", 124, 1, 0},
    {"pal4", "-colors 16 -compress None", "BMP3:", 40, 4, 0},
    {"pal8", "-colors 200 -compress None", "BMP3:", 40, 8, 0},
    {"pal8_v5", "-colors 200 -compress None", "BMP:", 124, 8, 0},
    {"grey8", "-colorspace gray -type Palette -compress None", "BMP3:", 40, 8, 0},
    {"rle8", "-colors 200 -compress RLE", "BMP3:", 40, 8, 1},
    {"rle8_v5", "-colors 200 -compress RLE", "BMP:", 124, 8, 1},
    {"rgb565", "-define bmp:subtype=RGB565", "BMP:", 124, 16, 3},
    {"rgb555", "-define bmp:subtype=RGB555", "BMP:", 124, 16, 3},
    {"bgr24", "-type TrueColor", "BMP3:", 40, 24, 0},
    {"bgr24_v5", "-type TrueColor", "BMP:", 124, 24, 0},
    {"bgrx32", "-alpha set -define bmp3:alpha=true", "BMP3:", 40, 32, 0},
    {"bitfields32", "-alpha set -type TrueColorAlpha", "BMP:", 124, 32, 3},
    {"os2_pal1", "-colors 2", "BMP2:", 12, 1, 0},
    {"os2_pal4", "-colors 16", "BMP2:", 12, 4, 0},
    {"os2_pal8", "-colors 200", "BMP2:", 12, 8, 0},
    {"os2_bgr24", "-type TrueColor", "BMP2:", 12, 24, 0},
};

uint32_t le(const std::vector<uint8_t> &b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

class MagickVariant : public testing::TestWithParam<Variant> {};

std::string variant_name(const testing::TestParamInfo<Variant> &info) { return info.param.name; }

}  // namespace

TEST_P(MagickVariant, MatchesImageMagicksDecode) {
    REQUIRE_MAGICK();
    const Variant &v = GetParam();
    // 37 rows give every width enough distinct colours for the depth asked.
    const int height = 37;
    for (int width : {1, 3, 13, 30}) {
        uint32_t seed = uint32_t(width);
        SCOPED_TRACE(testing::Message()
                     << v.name << ", " << width << " x " << height << ", noise seed " << seed);
        TempFile source("source"), file(v.name), twin("twin");
        write_ppm(source.path(), width, height, noise(width, height, seed));
        const bool rle = v.compression == 1;
        std::string output = "'" + std::string(v.format) + file.path() + "'";
        if (rle) output = "-write " + output + " -compress None '" + v.format + twin.path() + "'";
        ASSERT_EQ(magick_run("'" + source.path() + "' " + v.options + " " + output), "");
        // The file is what it should cover.
        std::vector<uint8_t> bytes = read_file(file.path());
        ASSERT_GE(bytes.size(), 30u);
        ASSERT_EQ(le(bytes, 14, 4), v.header_size);
        ASSERT_EQ(le(bytes, v.header_size == 12 ? 24 : 28, 2), uint32_t(v.bits));
        if (v.header_size > 12) {
            ASSERT_EQ(le(bytes, 30, 4), v.compression);
        }

        ImagePtr image(KeLPIMAGE_read(file.path().c_str()));
        ASSERT_TRUE(image);
        Picture picture;
        if (rle) {
            ASSERT_EQ(magick_decode(twin.path(), picture), "");
            EXPECT_EQ(compare(*image, picture), "") << "against the uncompressed twin";
        }
        if (!rle || width > 1) {
            ASSERT_EQ(magick_decode(file.path(), picture), "");
            EXPECT_EQ(compare(*image, picture), "");
        }
    }
}
INSTANTIATE_TEST_SUITE_P(BmpRead, MagickVariant, testing::ValuesIn(kVariants), variant_name);
