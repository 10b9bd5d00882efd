// Run-length data (RLE8 for 8 bits, RLE4 for 4): pairs of bytes, either a
// run of one index (RLE4: two alternating indices) or an escape.
#include <algorithm>

#include "image/bmp_decode.h"

namespace kelp {

namespace {

enum Escape : uint8_t { kEndOfLine = 0, kEndOfBitmap = 1, kDelta = 2 };

}  // namespace

bool decode_rle(const BmpLayout &layout, Image &image) {
    const bool rle4 = layout.coding == PixelCoding::rle4;
    const uint8_t *data = layout.data;
    const size_t size = layout.data_size;
    const int64_t width = layout.width, height = layout.height;
    const uint8_t(&palette)[256][3] = layout.palette;
    uint8_t used[256] = {};

    // Runs may reach into the padding of the row as an unpacked file would
    // store it (ImageMagick encodes those bytes too); pixels there are
    // dropped. The position may rest at the end of that padded row, or just
    // past the last row after a final end of line; pixels are only ever
    // written inside the image.
    const int64_t padded_width = rle4 ? (width + 7) / 8 * 8 : (width + 3) / 4 * 4;
    int64_t x = 0, y = 0;
    // Where the next `count` pixels go, and how many of them are inside.
    auto target = [&](int count, int &shown) {
        shown = static_cast<int>(std::min<int64_t>(count, std::max<int64_t>(0, width - x)));
        return shown > 0 ? image_row(image, layout.top_down, y) + 3 * x : nullptr;
    };
    auto put = [&](uint8_t *dst, int index) {
        used[index] = 1;
        dst[0] = palette[index][0];
        dst[1] = palette[index][1];
        dst[2] = palette[index][2];
    };

    size_t i = 0;
    while (i < size) {
        if (size - i < 2) return false;
        const int count = data[i], value = data[i + 1];
        i += 2;
        if (count > 0) {
            if (y >= height || x + count > padded_width) return false;
            int shown;
            uint8_t *dst = target(count, shown);
            if (rle4) {
                const int indices[2] = {value >> 4, value & 15};
                for (int k = 0; k < shown; ++k, dst += 3) put(dst, indices[k & 1]);
            } else {
                for (int k = 0; k < shown; ++k, dst += 3) put(dst, value);
            }
            x += count;
            continue;
        }
        if (value == kEndOfBitmap) return palette_covers(used, layout.palette_count);
        if (value == kEndOfLine) {
            x = 0;
            if (++y > height) return false;
        } else if (value == kDelta) {
            if (size - i < 2) return false;
            x += data[i];
            y += data[i + 1];
            i += 2;
            if (x > padded_width || y > height) return false;
        } else {
            // An absolute run of `value` indices, its bytes padded to an
            // even count.
            const size_t bytes = rle4 ? (value + 1) / 2 : value;
            const size_t padded = bytes + (bytes & 1);
            if (size - i < padded) return false;
            if (y >= height || x + value > padded_width) return false;
            const uint8_t *src = data + i;
            int shown;
            uint8_t *dst = target(value, shown);
            for (int k = 0; k < shown; ++k, dst += 3)
                put(dst, rle4 ? (k & 1 ? src[k >> 1] & 15 : src[k >> 1] >> 4) : src[k]);
            i += padded;
            x += value;
        }
    }
    // Data that ends without an end of bitmap has been cut short, unless the
    // position has passed the end of the last row: every row written, or
    // skipped by an end of line or a delta, and only the marker missing.
    const bool every_row = y >= height || (y == height - 1 && x >= width);
    return every_row && palette_covers(used, layout.palette_count);
}

}  // namespace kelp
