// The reader on small files built byte by byte: palettes and grey ramps,
// every depth, header variants, top-down rows and run-length escapes.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "image_files.h"
#include "streams.h"

using namespace kelp_test;

namespace {

using Rgb = std::array<uint8_t, 3>;

// The picture as rows of pixels, row 0 at the bottom as in an Image.
using Rows = std::vector<std::vector<Rgb>>;

// Flattens an image into nested vectors so that gtest can compare whole pictures with ==. Row r of
// the result is row r of the image, so the bottom row comes first, and the expected pictures below
// are written in that order too.
Rows rows_of(const Image &image) {
    Rows rows(image.height);
    for (int r = 0; r < image.height; ++r)
        for (int p = 0; p < image.width; ++p) {
            const uint8_t *px = pixel(image, p, r);
            rows[r].push_back({px[0], px[1], px[2]});
        }
    return rows;
}

// Prints one text line per row in the order of the vector. Row 0 is the bottom of the picture, so
// a failure message shows it upside down.
std::string show(const Rows &rows) {
    std::string out;
    for (const auto &row : rows) {
        for (const Rgb &c : row)
            out += "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," +
                   std::to_string(c[2]) + ")";
        out += "\n";
    }
    return out;
}

const Rgb K{0, 0, 0};
// The three channels differ in R, G and B, so a reader that swaps red and blue gives {20, 10, 200}
// here and fails the comparison.
const Rgb R{200, 10, 20};
const Rgb G{30, 210, 40};
const Rgb B{50, 60, 220};
const Rgb W{255, 255, 255};

// Builds an uncompressed 8-bit file. A negative height asks for top-down rows. A case that needs
// another header, depth or colour count changes the returned builder afterwards.
BmpBuilder palette8(int width, int height, std::vector<Rgb> palette, std::vector<uint8_t> data) {
    BmpBuilder b;
    b.width = width;
    b.height = height;
    b.bits = 8;
    b.palette = std::move(palette);
    // Counts the member, not the parameter, which the line above has moved from.
    b.colours_used = uint32_t(b.palette.size());
    b.data = std::move(data);
    return b;
}

// Compression 1 is RLE8 and 2 is RLE4. The palette is fixed, so indices 0 to 3 are valid in the
// data. Index 0 is black, the same colour as a skipped pixel, so an expected K can stand for
// either.
BmpBuilder rle(int bits, int width, int height, std::vector<uint8_t> data) {
    BmpBuilder b = palette8(width, height, {K, R, G, B}, std::move(data));
    b.bits = uint16_t(bits);
    b.compression = bits == 8 ? 1 : 2;
    return b;
}

struct ReadCase {
    const char *name;
    BmpBuilder file;
    Rows expected;
};

// Cases that start from a plain BmpBuilder rely on its defaults for the fields they leave out.
// Names must stay distinct after case_name has replaced their punctuation, because gtest requires
// unique parameter names.
std::vector<ReadCase> read_cases() {
    std::vector<ReadCase> cases;
    auto add = [&](const char *name, BmpBuilder file, Rows expected) {
        cases.push_back({name, std::move(file), std::move(expected)});
    };

    // Palettes and grey ramps.
    {
        BmpBuilder b;
        b.bits = 8;
        b.width = 3;
        b.data = pack_rows(3, 1, 8, {0, 200, 255});
        add("8-bit without palette reads the grey ramp", b, {{K, {200, 200, 200}, W}});
    }
    {
        BmpBuilder b;
        b.bits = 1;
        b.width = 2;
        // Without a palette the ramp steps by 256 divided by the number of indices: 128 for 1 bit,
        // 16 for 4 bits, 1 for 8 bits. Full white is therefore reached at 8 bits but not here.
        b.data = pack_rows(2, 1, 1, {0, 1});
        add("1-bit without palette gives 0 and 128", b, {{K, {128, 128, 128}}});
    }
    {
        BmpBuilder b;
        b.bits = 4;
        b.width = 16;
        std::vector<uint32_t> indices;
        Rows ramp(1);
        for (int i = 0; i < 16; ++i) {
            indices.push_back(uint32_t(i));
            // The last index gives 15 * 16 = 240, not 255.
            ramp[0].push_back({uint8_t(16 * i), uint8_t(16 * i), uint8_t(16 * i)});
        }
        b.data = pack_rows(16, 1, 4, indices);
        add("4-bit without palette steps by 16", b, ramp);
    }
    add("palette entry blue 1 green 2 red 3 gives red 3 green 2 blue 1",
        palette8(1, 1, {{3, 2, 1}}, pack_rows(1, 1, 8, {0})), {{{3, 2, 1}}});
    {
        std::vector<Rgb> palette;
        std::vector<uint32_t> indices;
        Rows expected(1);
        for (int i = 0; i < 256; ++i) {
            // The third channel wraps modulo 256: entry 255 gets 1785 mod 256 = 249, so the entry
            // is {255, 0, 249}.
            palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
            indices.push_back(uint32_t(255 - i));
            expected[0].push_back(palette.back());
        }
        // The indices count down from 255, so pixel 0 shows entry 255 and the expected row is the
        // palette backwards.
        std::reverse(expected[0].begin(), expected[0].end());
        add("colours used 256", palette8(256, 1, palette, pack_rows(256, 1, 8, indices)), expected);
    }
    {
        BmpBuilder b = palette8(3, 1, {K, R, G}, pack_rows(3, 1, 8, {2, 1, 0}));
        b.colours_used = 0;  // the entries come from the room before the data
        add("palette taken from the room before the pixel data", b, {{G, R, K}});
    }
    {
        BmpBuilder b;
        b.bits = 1;
        b.width = 10;
        b.height = 2;
        b.palette = {R, B};
        b.colours_used = 2;
        // Ten pixels spill into a second byte: the first row packs to 0x9c 0x40, the second to
        // 0x00 0xc0, before padding.
        b.data = pack_rows(10, 2, 1, {1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1});
        add("1-bit rows, most significant bit first", b,
            {{B, R, R, B, B, B, R, R, R, B}, {R, R, R, R, R, R, R, R, B, B}});
    }
    {
        BmpBuilder b;
        b.bits = 4;
        b.width = 3;
        b.palette = {K, R, G, B};
        b.colours_used = 4;
        // Packs to 0x31 0x20; the low nibble of the second byte belongs to no pixel.
        b.data = pack_rows(3, 1, 4, {3, 1, 2});
        add("4-bit, high nibble first", b, {{B, R, G}});
    }

    // True colour.
    {
        BmpBuilder b;
        b.width = 2;
        b.height = 2;
        // Two pixels take 6 bytes, and two zero bytes pad the row to a multiple of four.
        b.data = {10, 20, 30, 1, 2, 3, 0, 0, 4, 5, 6, 7, 8, 9, 0, 0};
        add("24-bit bytes are blue, green, red", b,
            {{{30, 20, 10}, {3, 2, 1}}, {{6, 5, 4}, {9, 8, 7}}});
    }
    {
        BmpBuilder b;
        b.width = 2;
        b.bits = 32;
        b.data = {10, 20, 30, 99, 1, 2, 3, 77};
        add("32-bit ignores the fourth byte", b, {{{30, 20, 10}, {3, 2, 1}}});
    }
    {
        BmpBuilder b;
        b.width = 2;
        b.bits = 32;
        b.compression = 3;
        b.masks = {0xff000000, 0x0000ff00, 0x00ff0000};  // red in the top byte
        // Read as little-endian, the first four bytes are 0x04030201. The masks then pick 4 for
        // red, 2 for green and 3 for blue.
        b.data = {1, 2, 3, 4, 5, 6, 7, 8};
        add("32-bit bit fields honour the masks", b, {{{4, 2, 3}, {8, 6, 7}}});
    }
    {
        BmpBuilder b;
        b.width = 4;
        b.bits = 16;
        // 5-5-5: red 31, green 3, blue 16, then each channel alone at full scale.
        b.data = pack_rows(4, 1, 16, {31u << 10 | 3u << 5 | 16u, 0x7c00, 0x03e0, 0x001f});
        // Five bits widen by repeating their top bits, v << 3 | v >> 2: 3 gives 24, 16 gives 128 +
        // 4 = 132, and 31 gives 255. A plain shift would stop at 248.
        add("16-bit reads 5-5-5 by default", b,
            {{{255, 24, 132}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}});
    }
    {
        BmpBuilder b;
        b.width = 2;
        b.bits = 16;
        b.compression = 3;
        b.masks = {0xf800, 0x07e0, 0x001f};
        b.data = pack_rows(2, 1, 16, {31u << 11 | 3u << 5 | 1u, 0x07e0});
        // Green has six bits here, so 3 becomes 3 << 2 = 12 where five bits would give 24. Blue 1
        // becomes 8.
        add("16-bit bit fields 5-6-5", b, {{{255, 12, 8}, {0, 255, 0}}});
    }
    {
        BmpBuilder b;
        b.width = 2;
        b.bits = 16;
        b.compression = 3;
        b.masks = {0x0f00, 0x00f0, 0x000f};  // 4 bits repeat as v * 17
        b.data = pack_rows(2, 1, 16, {0x0f31, 0x0a00});
        add("16-bit bit fields 4-4-4 repeat their bits", b, {{{255, 51, 17}, {170, 0, 0}}});
    }
    {
        BmpBuilder b;
        b.width = 1;
        b.bits = 32;
        b.compression = 3;
        b.masks = {0x3ff00000, 0x000ffc00, 0x000003ff};  // 10 bits keep their top 8
        b.data = pack_rows(1, 1, 32, {0x3ffu << 20 | 0x203u << 10 | 0x0ffu});
        // 0x203 is 515, and 515 >> 2 = 128; 0x0ff >> 2 = 63. Scaling by 255 / 1023 with rounding
        // would give 64 for the last, so this value pins the shift.
        add("32-bit bit fields of 10 bits keep the top 8", b, {{{255, 128, 63}}});
    }
    {
        BmpBuilder b;
        b.width = 3;
        b.bits = 2;
        b.height = 2;
        b.palette = {R, G, B, W};
        b.colours_used = 4;
        b.data = pack_rows(3, 2, 2, {1, 2, 3, 3, 2, 1});
        // The palette holds no black, so the expected pixels cannot come from a lookup. The read
        // still succeeds and keeps the width and height.
        add("2 bits per pixel gives a black image", b, {{K, K, K}, {K, K, K}});
    }

    // Header variants and row order.
    {
        BmpBuilder b = palette8(2, 1, {R, G}, pack_rows(2, 1, 8, {1, 0}));
        b.header_size = 124;
        add("V5 header", b, {{G, R}});
    }
    {
        BmpBuilder b = palette8(2, 1, {R, G, B}, pack_rows(2, 1, 8, {2, 1}));
        b.header_size = 12;
        // The core header has no field for the colour count, so the file cannot state that it
        // holds three entries and not 256.
        b.colours_used = 0;
        add("OS/2 core header, 3-byte palette entries", b, {{B, G}});
    }
    {
        BmpBuilder b;
        b.header_size = 12;
        b.width = 1;
        b.data = {1, 2, 3, 0};
        add("OS/2 core header, 24-bit", b, {{{3, 2, 1}}});
    }
    {
        BmpBuilder b;
        b.width = 1;
        b.height = -3;  // top row stored first
        b.data = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0};
        // The row stored first, of ones, must end up as row 2 of the image.
        add("top-down 24-bit: row 0 is still the bottom row", b,
            {{{3, 3, 3}}, {{2, 2, 2}}, {{1, 1, 1}}});
    }
    {
        BmpBuilder b = palette8(2, -2, {R, G, B}, pack_rows(2, 2, 8, {0, 1, 2, 2}));
        add("top-down 8-bit", b, {{B, B}, {R, G}});
    }
    {
        BmpBuilder b;
        b.width = 1;
        b.height = 2;
        // Sixteen bytes for two rows make a stride of 8, although a padded row needs just 4. A
        // reader stepping by 4 would find zeros for the second row.
        b.data = {1, 1, 1, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0};
        add("row stride follows the amount of data", b, {{{1, 1, 1}}, {{2, 2, 2}}});
    }
    {
        BmpBuilder b;
        b.width = 1;
        b.data = {1, 2, 3, 0};
        b.image_size = 0;  // the file size tells the amount of data
        add("image size 0 uses the file size", b, {{{3, 2, 1}}});
    }

    // Run-length data.
    add("RLE8 runs, end of line and end of bitmap", rle(8, 4, 2, {3, 1, 1, 2, 0, 0, 4, 3, 0, 1}),
        {{R, R, R, G}, {B, B, B, B}});
    // The first delta moves from column 1 of row 0 by 2 right and 1 up, so G lands in column 3 of
    // row 1. The second moves 3 right within row 2.
    add("RLE8 delta leaves the skipped pixels black",
        rle(8, 4, 3, {1, 1, 0, 2, 2, 1, 1, 2, 0, 0, 0, 2, 3, 0, 1, 3, 0, 1}),
        {{R, K, K, K}, {K, K, K, G}, {K, K, K, B}});
    // Three indices are followed by a filler 0, which must not be read as the start of an escape.
    // The run of four in the second row has no filler.
    add("RLE8 odd absolute run is padded to an even count",
        rle(8, 4, 2, {0, 3, 1, 2, 3, 0, 1, 1, 0, 0, 0, 4, 3, 2, 1, 0, 0, 1}),
        {{R, G, B, R}, {B, G, R, K}});
    add("RLE4 runs alternate two indices", rle(4, 5, 1, {5, 0x12, 0, 1}), {{R, G, R, G, R}});
    // The padding counts bytes, not pixels: three pixels fill two bytes and need no filler, five
    // fill three bytes and take one.
    add("RLE4 odd absolute runs, padded",
        rle(4, 8, 2, {0, 3, 0x12, 0x30, 0, 5, 0x32, 0x10, 0x20, 0x00, 0, 0, 2, 0x33, 0, 1}),
        {{R, G, B, B, G, R, K, G}, {B, B, K, K, K, K, K, K}});
    add("RLE4 delta", rle(4, 3, 2, {0, 2, 2, 1, 1, 0x30, 0, 1}), {{K, K, K}, {K, K, B}});
    // Data may end without its end of bitmap once every row is written (or
    // skipped); an early end of bitmap leaves the rest black.
    add("RLE without end of bitmap after the last row", rle(8, 2, 2, {2, 1, 0, 0, 2, 2}),
        {{R, R}, {G, G}});
    add("RLE without end of bitmap after a final end of line",
        rle(8, 2, 2, {2, 1, 0, 0, 2, 2, 0, 0}), {{R, R}, {G, G}});
    // After the first run the position is column 2 of row 0. The delta goes 0 right and 1 up, to
    // the end of row 1, so no pixel is left to write and the data may stop.
    add("RLE without end of bitmap after a delta past the last row",
        rle(8, 2, 2, {2, 1, 0, 2, 0, 1}), {{R, R}, {K, K}});
    add("RLE4 without end of bitmap after the last row", rle(4, 3, 2, {3, 0x12, 0, 0, 3, 0x33}),
        {{R, G, R}, {B, B, B}});
    add("RLE early end of bitmap leaves the rest black", rle(8, 2, 2, {2, 1, 0, 1}),
        {{R, R}, {K, K}});
    {
        // The first encoded row is the top one, so R R becomes row 1 and the short row G becomes
        // row 0.
        BmpBuilder b = rle(8, 2, -2, {2, 1, 0, 0, 1, 2, 0, 1});
        add("RLE top-down", b, {{G, K}, {R, R}});
    }
    {
        BmpBuilder b = rle(8, 2, 1, {2, 3, 0, 0, 0, 1});
        add("RLE final end of line before end of bitmap", b, {{B, B}});
    }
    // ImageMagick encodes the row padding too.
    add("RLE8 runs into the row padding are dropped",
        rle(8, 1, 2, {1, 1, 3, 0, 0, 0, 1, 2, 3, 0, 0, 1}), {{R}, {G}});
    // A row of 3 bytes is padded to 4, so the fourth index falls in the padding and is dropped.
    add("RLE8 absolute run into the row padding", rle(8, 3, 1, {0, 4, 1, 2, 3, 3, 0, 1}),
        {{R, G, B}});
    // Three 4-bit pixels occupy a padded row of four bytes, room for 8 pixels. The run of 8 fills
    // it and the last five are dropped.
    add("RLE4 runs into the row padding are dropped", rle(4, 3, 1, {8, 0x12, 0, 1}), {{R, G, R}});
    return cases;
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ReadCase.
// Without it a failure would dump the bytes of the struct.
void PrintTo(const ReadCase &c, std::ostream *out) { *out << c.name; }

class HandMadeFile : public testing::TestWithParam<ReadCase> {};

// gtest accepts only letters, digits and underscores in parameter names, so "RLE4 delta" becomes
// "RLE4_delta".
std::string case_name(const testing::TestParamInfo<ReadCase> &info) {
    std::string name;
    for (const char *c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

}  // namespace

TEST_P(HandMadeFile, Decodes) {
    const ReadCase &c = GetParam();
    ImagePtr image = read_bytes(c.file.bytes());
    // Stops the test on a refused file, since the lines below dereference the image.
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->reserved, 0);
    Rows rows = rows_of(*image);
    EXPECT_EQ(rows, c.expected) << c.name << "\nread:\n"
                                << show(rows) << "expected:\n"
                                << show(c.expected);
}
INSTANTIATE_TEST_SUITE_P(BmpRead, HandMadeFile, testing::ValuesIn(read_cases()), case_name);

// A top-down file written back is an ordinary bottom-up file of the same
// picture: byte for byte the file its bottom-up twin gives.
TEST(BmpRead, TopDownWritesBackAsTheSamePicture) {
    std::vector<uint8_t> top_first = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    std::vector<uint8_t> bottom_first = {7, 8, 9, 10, 11, 12, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0};
    BmpBuilder top_down;
    top_down.width = 2;
    top_down.height = -2;
    top_down.data = top_first;
    // Copies the other settings, so the two files differ in nothing but the sign of the height and
    // the order of the rows.
    BmpBuilder bottom_up = top_down;
    bottom_up.height = 2;
    bottom_up.data = bottom_first;
    ImagePtr a = read_bytes(top_down.bytes());
    ImagePtr b = read_bytes(bottom_up.bytes());
    ASSERT_TRUE(a && b);
    TempFile file_a("topdown"), file_b("bottomup");
    ASSERT_EQ(KeLPIMAGE_write(a.get(), file_a.path().c_str()), 0);
    ASSERT_EQ(KeLPIMAGE_write(b.get(), file_b.path().c_str()), 0);
    std::vector<uint8_t> written = read_file(file_a.path());
    EXPECT_EQ(written, read_file(file_b.path()));
    // The headers take 14 + 40 = 54 bytes, and two rows of 6 bytes padded to 8 make 16.
    ASSERT_EQ(written.size(), 54u + 16);
    // Equality of the two files alone would also hold if both were written upside down; this fixes
    // the order as bottom row first.
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + 54, written.end()), bottom_first);
}

TEST(BmpRead, MissingFileIsRefused) {
    EXPECT_FALSE(ImagePtr(KeLPIMAGE_read("/nonexistent-kelp-folder/in.bmp")));
    EXPECT_FALSE(ImagePtr(KeLPIMAGE_read(nullptr)));
    // On Linux, opening a folder for reading can succeed and fail at the first read, so this
    // differs from a missing path.
    EXPECT_FALSE(ImagePtr(KeLPIMAGE_read(KELP_SOURCE_DIR))) << "a folder";
}

// The image calls report nothing on the library's streams, whatever happens.
TEST(BmpRead, ImageCallsWriteNoDiagnostics) {
    // Must be set up before the first image call, so that the check at the end covers them all.
    kelp_test::CapturedStreams streams;

    BmpBuilder good = palette8(2, 1, {R, G}, pack_rows(2, 1, 8, {1, 0}));
    // Index 1 lies beyond a palette of one entry.
    BmpBuilder bad_index = palette8(2, 1, {R}, pack_rows(2, 1, 8, {1, 0}));
    // A run of 5 exceeds even the padded row: 2 pixels pad to 4 bytes.
    BmpBuilder bad_rle = rle(8, 2, 1, {5, 1});
    EXPECT_TRUE(read_bytes(good.bytes()));
    EXPECT_FALSE(read_bytes(bad_index.bytes()));
    EXPECT_FALSE(read_bytes(bad_rle.bytes()));
    EXPECT_FALSE(read_bytes({'B', 'N', 0, 0}));
    EXPECT_FALSE(ImagePtr(KeLPIMAGE_read("/nonexistent-kelp-folder/in.bmp")));
    EXPECT_EQ(KeLPIMAGE_allocate(-1, 1), nullptr);
    ImagePtr image(KeLPIMAGE_allocate(2, 2));
    EXPECT_EQ(KeLPIMAGE_write(image.get(), "/nonexistent-kelp-folder/out.bmp"), -1);
    EXPECT_EQ(KeLPIMAGE_write(image.get(), "/dev/null"), 0);

    // Joins the three streams, so text on any one of them fails the test and is shown.
    EXPECT_EQ(streams.verbose.text() + streams.warning.text() + streams.error.text(), "");
}
