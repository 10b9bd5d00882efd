// Malformed and hostile files: every one refused, nothing leaked (the
// sanitizer build checks), nothing read or written out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "image/bmp_decode.h"
#include "image_files.h"

using namespace kelp_test;

namespace {

// Every pixel has the same value. For 3 x 2 the rows pad to 12 bytes, so the file has 54 + 24 = 78
// bytes.
BmpBuilder true_colour(int width, int height) {
    BmpBuilder b;
    b.width = width;
    b.height = height;
    b.data = pack_rows(width, height, 24, std::vector<uint32_t>(size_t(width) * height, 0x102030));
    return b;
}

// One row of 8-bit pixels. The indices are not checked against the number of entries, which lets a
// case point beyond the palette.
BmpBuilder palette8(std::vector<uint32_t> indices, int entries) {
    BmpBuilder b;
    b.width = int(indices.size());
    b.bits = 8;
    for (int i = 0; i < entries; ++i) b.palette.push_back({uint8_t(i), 0, 0});
    b.colours_used = uint32_t(entries);
    b.data = pack_rows(b.width, 1, 8, indices);
    return b;
}

BmpBuilder rle(int bits, int width, int height, std::vector<uint8_t> data) {
    BmpBuilder b;
    b.width = width;
    b.height = height;
    b.bits = uint16_t(bits);
    b.compression = bits == 8 ? 1 : 2;
    // Four entries make 3 the highest valid index; cases that need a bad index use 4 or more.
    b.palette = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    b.colours_used = 4;
    b.data = std::move(data);
    return b;
}

// A blank image in as few bytes as the reader takes for its size: an end of
// line per row, an end of bitmap, then filler that is never decoded.
BmpBuilder blank_rle(int bits, int width, int height) {
    // Each pair of zeros is one end of line, and the 0, 1 after them ends the bitmap.
    std::vector<uint8_t> data(2 * size_t(height), 0);
    data.push_back(0);
    data.push_back(1);
    // One byte for every 4096 pixels, rounded up and then made even. For 16384 x 16384 that is
    // 65536 bytes, of which the codes fill only 32770.
    size_t needed = size_t((int64_t(width) * height + 4095) / 4096);
    data.resize(std::max(data.size(), needed + (needed & 1)), 0);
    return rle(bits, width, height, std::move(data));
}

// Takes the builder by value, so a base such as `good` stays intact for the next case.
template <class Edit>
BmpBuilder edited(BmpBuilder b, Edit edit) {
    edit(b);
    return b;
}

struct Malformed {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Found by GoogleTest through its argument's type, so a failure shows the case's name and not a
// dump of its bytes.
void PrintTo(const Malformed &m, std::ostream *out) { *out << m.name; }

// Most cases start from a small well-formed file and spoil one part of it. Cases that the builder
// can express go through add_b; those that need finished bytes patched or cut go through add.
std::vector<Malformed> malformed_files() {
    std::vector<Malformed> cases;
    auto add = [&](const std::string &name, std::vector<uint8_t> bytes) {
        cases.push_back({name, std::move(bytes)});
    };
    auto add_b = [&](const std::string &name, const BmpBuilder &b) { add(name, b.bytes()); };
    const BmpBuilder good = true_colour(3, 2);

    // Signature and headers.
    add("empty file", {});
    add("one byte", {'B'});
    add("signature only", {'B', 'M'});
    {
        std::vector<uint8_t> bytes = good.bytes();
        bytes[1] = 'N';
        add("bad signature", bytes);
        bytes[0] = 'M';
        bytes[1] = 'B';
        add("swapped signature", bytes);
    }
    for (uint32_t size : {0u, 11u, 13u, 16u, 39u}) {
        BmpBuilder b = good;
        b.header_size = size;
        add_b("information header of " + std::to_string(size) + " bytes", b);
    }
    // The size is patched into finished bytes because the builder would allocate a header of that
    // length. Even 100 is too long here: 14 + 100 is more than the file's 78 bytes.
    for (uint32_t size : {100u, 1u << 30, 0xffffffffu}) {
        std::vector<uint8_t> bytes = good.bytes();
        put_u32(bytes, 14, size);
        add("information header of " + std::to_string(size) + " bytes, beyond the file", bytes);
    }
    {
        std::vector<uint8_t> bytes = good.bytes();
        // The headers end at 54, so 53 is one byte short, and 14 leaves the file header alone.
        for (size_t length : {14, 20, 30, 53}) {
            add("file ends inside the headers at " + std::to_string(length),
                std::vector<uint8_t>(bytes.begin(), bytes.begin() + length));
        }
    }

    // Dimensions.
    add_b("width 0", edited(good, [](BmpBuilder &b) { b.width = 0; }));
    add_b("width -1", edited(good, [](BmpBuilder &b) { b.width = -1; }));
    add_b("width INT_MIN", edited(good, [](BmpBuilder &b) { b.width = INT_MIN; }));
    add_b("height 0", edited(good, [](BmpBuilder &b) { b.height = 0; }));
    // INT_MIN has no positive counterpart in an int, so a reader that negates a negative height
    // would overflow.
    add_b("height INT_MIN", edited(good, [](BmpBuilder &b) { b.height = INT_MIN; }));
    add_b("OS/2 width 0", edited(good, [](BmpBuilder &b) {
              b.header_size = 12;
              b.width = 0;
          }));
    // 50000 x 50000 pixels at 3 bytes each are 7.5 billion bytes, while an int ends near 2.1
    // billion.
    add_b("pixel buffer beyond an int", edited(good, [](BmpBuilder &b) {
              b.width = 50000;
              b.height = 50000;
          }));
    add_b("side beyond the cap", edited(good, [](BmpBuilder &b) {
              b.width = (1 << 20) + 1;
              b.bits = 1;
              b.data.assign(131076, 0);
          }));

    // Data present.
    add_b("image size beyond the file", edited(good, [](BmpBuilder &b) { b.image_size = 1000; }));
    add_b("image size 0 and file size beyond the file", edited(good, [](BmpBuilder &b) {
              b.image_size = 0;
              b.file_size = 1000;
          }));
    // The pixel data starts at 54, so a length taken as file size minus offset would be 20 - 54,
    // below zero.
    add_b("image size 0 and file size before the data", edited(good, [](BmpBuilder &b) {
              b.image_size = 0;
              b.file_size = 20;
          }));
    // 3 x 2 at 24 bits: rows of 9 bytes, so 17 bytes give a stride of 8.
    add_b("pixel data one byte short of the rows",
          edited(good, [](BmpBuilder &b) { b.image_size = 17; }));
    // 100 pixels at 2 bits take 25 bytes, padded to 28. Two rows need 56 bytes and the file has
    // 24.
    add_b("2 bits per pixel without the rows", edited(good, [](BmpBuilder &b) {
              b.bits = 2;
              b.width = 100;
          }));
    // At 0 bits a row needs no bytes, so a check of the data length alone would let these 400
    // million pixels through.
    add_b("0 bits per pixel on a huge image", edited(good, [](BmpBuilder &b) {
              b.bits = 0;
              b.width = 40000;
              b.height = 10000;
          }));

    // Palettes.
    add_b("colours used 257",
          edited(palette8({0, 1}, 2), [](BmpBuilder &b) { b.colours_used = 257; }));
    // Multiplied by 4 bytes per entry, this count wraps around in 32 bits.
    add_b("colours used 0xffffffff",
          edited(palette8({0, 1}, 2), [](BmpBuilder &b) { b.colours_used = 0xffffffffu; }));
    // With no count given, the gap between the headers and the data has room for 257 entries, one
    // more than 8 bits can index.
    add_b("palette range of 257 entries", edited(palette8({0, 1}, 2), [](BmpBuilder &b) {
              b.colours_used = 0;
              b.data_offset = 54 + 257 * 4;
          }));
    // 200 entries would end at 54 + 800 = 854, in a file of 66 bytes.
    add_b("palette beyond the end of the file", edited(palette8({0, 1}, 2), [](BmpBuilder &b) {
              b.colours_used = 200;
              b.data_offset = 54 + 8;
              b.image_size = 4;
          }));
    add_b("8-bit index beyond the entries", palette8({0, 2}, 2));
    add_b("8-bit index beyond a ramp-less palette", edited(palette8({0, 0}, 0), [](BmpBuilder &b) {
              b.data_offset = 56;  // two stray bytes: no entry, no ramp
          }));
    // The ninth pixel is the only one with index 1, and it lies in the second byte of the row.
    add_b("1-bit index beyond one entry", edited(palette8({0}, 1), [](BmpBuilder &b) {
              b.bits = 1;
              b.width = 9;
              b.data = pack_rows(9, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1});
          }));
    // Index 2 is the last valid one of three entries; 15 is the culprit, in the high half of the
    // second byte.
    add_b("4-bit index beyond the entries", edited(palette8({0}, 3), [](BmpBuilder &b) {
              b.bits = 4;
              b.width = 3;
              b.data = pack_rows(3, 1, 4, {0, 2, 15});
          }));

    // Where the pieces lie.
    add_b("pixel data offset inside the headers",
          edited(good, [](BmpBuilder &b) { b.data_offset = 50; }));
    add_b("pixel data offset inside the headers, colours used set",
          edited(palette8({0, 1}, 2), [](BmpBuilder &b) { b.data_offset = 30; }));
    add_b("pixel data offset inside the palette's headers, 24 bits",
          edited(good, [](BmpBuilder &b) {
              b.colours_used = 1;
              b.palette = {{1, 2, 3}};
              b.data_offset = 40;
          }));
    // The 12-byte header ends at 26, so 20 points into its fields.
    add_b("pixel data offset inside the OS/2 header", edited(palette8({0}, 1), [](BmpBuilder &b) {
              b.header_size = 12;
              b.data_offset = 20;
          }));
    // Three masks after the 40-byte header would fill bytes 54 to 65, but the data is announced at
    // 58.
    add_b("bit fields masks overlapping the pixel data", edited(good, [](BmpBuilder &b) {
              b.bits = 32;
              b.compression = 3;
              b.width = 1;
              b.data = {1, 2, 3, 4, 5, 6, 7, 8};
              b.data_offset = 58;
          }));
    {
        // The builder gets no masks and no data, so the file stops at byte 54, where the first
        // mask should be.
        BmpBuilder b = good;
        b.bits = 16;
        b.compression = 3;
        b.data.clear();
        b.image_size = 0;
        std::vector<uint8_t> bytes = b.bytes();
        add("bit fields masks missing", bytes);
    }

    // Run-length data.
    add_b("RLE8 run past the padded row", rle(8, 4, 1, {5, 1, 0, 1}));
    // A row of 5 pixels pads to 8, and a run of 9 goes one past that.
    add_b("RLE8 run past the padded row of an odd width", rle(8, 5, 1, {9, 1, 0, 1}));
    add_b("RLE8 runs adding up past the padded row", rle(8, 4, 1, {3, 1, 2, 1, 0, 1}));
    add_b("RLE8 absolute run past the padded row", rle(8, 4, 1, {0, 5, 1, 1, 1, 1, 1, 0, 0, 1}));
    add_b("RLE8 absolute run past the end of the data", rle(8, 20, 1, {0, 10, 1, 1, 1, 1}));
    // An absolute run of odd length is followed by a filler byte to keep the codes on even
    // positions; here the data stops before it.
    add_b("RLE8 absolute run missing its pad byte", rle(8, 4, 1, {0, 3, 1, 1, 1}));
    add_b("RLE8 delta past the end of the data", rle(8, 4, 4, {0, 2, 1}));
    // The two bytes after 0, 2 are the steps right and down: 5 to the right leaves a row of 4.
    add_b("RLE8 delta right of the padded row", rle(8, 4, 4, {0, 2, 5, 0, 0, 1}));
    add_b("RLE8 delta below the image", rle(8, 4, 4, {0, 2, 0, 5, 0, 1}));
    // The first end of line moves just past the only row, which blank_rle also does in images that
    // are read. The second one goes too far.
    add_b("RLE8 end of line below the image", rle(8, 1, 1, {0, 0, 0, 0, 0, 1}));
    add_b("RLE8 pixels below the last row", rle(8, 1, 1, {0, 0, 1, 1, 0, 1}));
    add_b("RLE8 pixels after a delta to the last row", rle(8, 2, 2, {0, 2, 0, 2, 1, 1, 0, 1}));
    // The last byte is an escape whose code is missing.
    add_b("RLE8 odd byte at the end", rle(8, 4, 1, {2, 1, 0}));
    add_b("RLE8 index beyond the entries", rle(8, 4, 1, {2, 4, 0, 1}));
    add_b("RLE8 absolute index beyond the entries", rle(8, 4, 1, {0, 3, 1, 9, 1, 0, 0, 1}));
    add_b("RLE4 run past the padded row", rle(4, 3, 1, {9, 0x11, 0, 1}));
    add_b("RLE4 absolute run past the padded row",
          rle(4, 8, 1, {0, 9, 0x11, 0x11, 0x11, 0x11, 0x10, 0, 0, 1}));
    add_b("RLE4 absolute run past the end of the data", rle(4, 20, 1, {0, 9, 0x11, 0x11}));
    // A 4-bit run alternates between the two halves of its byte, so 0x15 gives indices 1 and 5.
    add_b("RLE4 index beyond the entries", rle(4, 4, 1, {2, 0x15, 0, 1}));
    add_b("RLE4 absolute index beyond the entries", rle(4, 4, 1, {0, 3, 0x11, 0x70, 0, 1}));
    add_b("RLE with no data", rle(8, 4, 1, {}));
    // Data that ends without an end of bitmap before every row is written
    // is a file cut short.
    add_b("RLE8 data ends after the first row", rle(8, 2, 2, {2, 1}));
    add_b("RLE8 data ends after an end of line", rle(8, 2, 2, {2, 1, 0, 0}));
    add_b("RLE8 data ends inside the last row", rle(8, 2, 2, {2, 1, 0, 0, 1, 2}));
    // The delta moves to column 1 of row 1 and nothing follows, so the last row is never reached.
    add_b("RLE8 data ends after a delta", rle(8, 2, 3, {0, 2, 1, 1}));
    add_b("RLE4 data ends inside the last row", rle(4, 3, 2, {3, 0x12, 0, 0, 2, 0x33}));
    add_b("RLE image size ends the data before the last row",
          edited(rle(8, 2, 2, {2, 1, 0, 0, 2, 2, 0, 1}), [](BmpBuilder &b) { b.image_size = 4; }));
    // 100 million pixels are below the cap of 2^28, so the refusal has to come from the data: two
    // bytes at 4096 pixels each cover only 8192.
    add_b("RLE claiming a huge image with a few bytes", rle(8, 10000, 10000, {0, 1}));
    // Enough run-length data for the pixels it claims, but more pixels than
    // any image this reader accepts.
    add_b("RLE8 1048576 x 682 in 175 KB", blank_rle(8, 1 << 20, 682));
    add_b("RLE8 one row beyond the pixel cap", blank_rle(8, 16384, 16385));
    add_b("RLE4 one row beyond the pixel cap", blank_rle(4, 16384, 16385));
    add_b("RLE data beyond the file",
          edited(rle(8, 4, 1, {2, 1, 0, 1}), [](BmpBuilder &b) { b.image_size = 100; }));
    return cases;
}

class MalformedFile : public testing::TestWithParam<Malformed> {};

// GoogleTest takes only letters, digits and underscores in these names and needs them unique, so
// two cases must not differ in punctuation alone.
std::string case_name(const testing::TestParamInfo<Malformed> &info) {
    std::string name;
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

}  // namespace

TEST_P(MalformedFile, IsRefused) {
    EXPECT_FALSE(read_bytes(GetParam().bytes)) << GetParam().name;
    // The memory entry point agrees with the file one.
    Image *image = kelp::decode_bmp(GetParam().bytes.data(), GetParam().bytes.size());
    EXPECT_EQ(image, nullptr);
    // Matters when the expectation above fails: the image that should not exist is then still
    // released.
    KeLPIMAGE_deallocate(image);
}
INSTANTIATE_TEST_SUITE_P(BmpRead, MalformedFile, testing::ValuesIn(malformed_files()), case_name);

// Every cut of valid files ends before their headers or their announced
// data, so every cut is refused.
TEST(BmpRead, EveryTruncationIsRefused) {
    std::vector<BmpBuilder> files = {true_colour(3, 2), palette8({0, 1, 1, 0, 1}, 2),
                                     rle(8, 4, 2, {4, 1, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1})};
    BmpBuilder os2 = palette8({0, 1, 0}, 2);
    os2.header_size = 12;
    os2.colours_used = 0;
    files.push_back(os2);
    BmpBuilder masks = true_colour(2, 2);
    masks.bits = 16;
    masks.compression = 3;
    // Five, six and five bits for red, green and blue. They follow the 40-byte header, so the cuts
    // from 54 to 65 fall before or inside them.
    masks.masks = {0xf800, 0x07e0, 0x001f};
    masks.data.assign(8, 0x55);
    files.push_back(masks);
    for (const BmpBuilder &b : files) {
        std::vector<uint8_t> bytes = b.bytes();
        // Without this, a file that is refused for some other reason would pass every cut below.
        ASSERT_TRUE(read_bytes(bytes)) << "the whole file reads";
        for (size_t length = 0; length < bytes.size(); ++length) {
            // Each cut gets a vector of its own length, so that a read past its end leaves the
            // allocation and a sanitizer can see it.
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + length);
            Image *image = kelp::decode_bmp(cut.data(), cut.size());
            EXPECT_EQ(image, nullptr)
                << "cut at " << length << " of " << bytes.size() << ", " << b.bits << " bits";
            KeLPIMAGE_deallocate(image);
        }
    }
}

// Run-length data cut short by its image size field: every cut leaves rows
// unwritten, save the one that drops only the final end of bitmap.
TEST(BmpRead, RunLengthDataCutByItsImageSizeIsRefused) {
    // 4 x 2: a run over row 0, an end of line, an absolute run over row 1.
    const std::vector<uint8_t> data = {4, 1, 0, 0, 0, 4, 1, 2, 3, 1, 0, 1};
    ASSERT_TRUE(read_bytes(rle(8, 4, 2, data).bytes())) << "the whole data reads";
    // Starts at 1 because an image size of 0 is a case of its own, covered in malformed_files.
    for (size_t length = 1; length < data.size(); ++length) {
        BmpBuilder b = rle(8, 4, 2, data);
        b.image_size = uint32_t(length);  // the whole data stays in the file
        std::vector<uint8_t> bytes = b.bytes();
        Image *image = kelp::decode_bmp(bytes.data(), bytes.size());
        // Of the 12 bytes, the first 10 write both rows, so size 10 is read. Size 11 adds a lone
        // escape byte and is refused.
        EXPECT_EQ(image != nullptr, length == data.size() - 2) << "image size " << length;
        KeLPIMAGE_deallocate(image);
    }
}

// The pixel cap is 2^28: a 16384 x 16384 image is read. Its buffer is never
// touched: the rows are all ends of line.
TEST(BmpRead, ImageAtThePixelCapIsRead) {
    if (sizeof(void *) < 8)
        GTEST_SKIP() << "a 768 MB image does not reliably fit a 32-bit address space";
    for (int bits : {4, 8}) {
        std::vector<uint8_t> bytes = blank_rle(bits, 16384, 16384).bytes();
        Image *image = kelp::decode_bmp(bytes.data(), bytes.size());
        ASSERT_NE(image, nullptr) << bits << " bits";
        EXPECT_EQ(image->width, 16384);
        EXPECT_EQ(image->height, 16384);
        // Looking only at the first and last byte keeps this test from touching the rest of the
        // buffer.
        EXPECT_EQ(image->pixels[0] | image->pixels[16384LL * 16384 * 3 - 1], 0);
        KeLPIMAGE_deallocate(image);
    }
}

// Random damage to valid files: any result but a fault is fine, and a file
// that still decodes gives an image of sane size. A short, seeded version
// of the fuzz target's work.
TEST(BmpRead, DamagedFilesDecodeWithoutHarm) {
    // One seed per layout: 24 bits, 8-bit palette, RLE8, RLE4 and 32 bits with masks.
    std::vector<std::vector<uint8_t>> seeds = {
        true_colour(5, 3).bytes(),
        palette8({0, 1, 2, 3, 1}, 4).bytes(),
        rle(8, 6, 3, {3, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 2, 2, 0, 1}).bytes(),
        rle(4, 6, 3, {5, 0x12, 0, 0, 0, 3, 0x12, 0x30, 0, 2, 2, 1, 1, 0x33, 0, 1}).bytes(),
        edited(true_colour(3, 2),
               [](BmpBuilder &b) {
                   b.bits = 32;
                   b.compression = 3;
                   b.masks = {0xff000000, 0xff00, 0xff0000};
                   b.data.assign(24, 0x5a);
               })
            .bytes(),
    };
    const uint32_t seed = 20240611;
    // The generator runs on from trial to trial, so repeating a failed trial means starting again
    // from the first with the same seed.
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 4000; ++trial) {
        std::vector<uint8_t> bytes = seeds[rng() % seeds.size()];
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % bytes.size();
            // Three kinds of damage: a random byte, one flipped bit, or an extreme value of 0x00
            // or 0xff. The first and last may leave the byte as it was.
            switch (rng() % 3) {
            case 0:
                bytes[at] = uint8_t(rng());
                break;
            case 1:
                bytes[at] ^= uint8_t(1u << (rng() % 8));
                break;
            default:
                bytes[at] = uint8_t(rng() % 2 ? 0xff : 0x00);
                break;
            }
        }
        Image *image = kelp::decode_bmp(bytes.data(), bytes.size());
        if (image) {
            ASSERT_GT(image->width, 0) << "seed " << seed << ", trial " << trial;
            ASSERT_GT(image->height, 0) << "seed " << seed << ", trial " << trial;
            // The bound matches the one blank_rle fills up to: a file of 102 bytes may give at
            // most 417792 pixels. The product is taken in 64 bits because damaged sizes could
            // overflow an int.
            ASSERT_LE(int64_t(image->width) * image->height, int64_t(bytes.size()) * 4096)
                << "seed " << seed << ", trial " << trial;
        }
        KeLPIMAGE_deallocate(image);
    }
}
