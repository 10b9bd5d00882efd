// Rows stored one after the other, each `stride` bytes after the previous.
#include "image/bmp_decode.h"
#include "image/channel_scale.h"

namespace kelp {

namespace {

using Palette = uint8_t[256][3];

// Copies one palette entry, already in red, green, blue order, so the bytes need no swap here.
inline void put(uint8_t *dst, const uint8_t *rgb) {
    dst[0] = rgb[0];
    dst[1] = rgb[1];
    dst[2] = rgb[2];
}

void palette1_row(const uint8_t *src, uint8_t *dst, int width, const Palette &palette,
                  uint8_t (&used)[256]) {
    for (int p = 0; p < width; ++p, dst += 3) {
        // Eight pixels share a byte, the leftmost in its highest bit: p = 10 reads src[1] shifted
        // right by 5.
        int index = src[p >> 3] >> (7 - (p & 7)) & 1;
        used[index] = 1;
        put(dst, palette[index]);
    }
}

void palette4_row(const uint8_t *src, uint8_t *dst, int width, const Palette &palette,
                  uint8_t (&used)[256]) {
    for (int p = 0; p < width; ++p, dst += 3) {
        int byte = src[p >> 1];
        // The left pixel of each pair is the high half of the byte: p = 4 takes the top four bits
        // of src[2], p = 5 the low four.
        int index = p & 1 ? byte & 15 : byte >> 4;
        used[index] = 1;
        put(dst, palette[index]);
    }
}

void palette8_row(const uint8_t *src, uint8_t *dst, int width, const Palette &palette,
                  uint8_t (&used)[256]) {
    for (int p = 0; p < width; ++p, dst += 3) {
        // A byte cannot exceed 255, so both lookups stay inside their 256 entries even when the
        // index is past palette_count; that case is left to the check that ends decode_unpacked.
        used[src[p]] = 1;
        put(dst, palette[src[p]]);
    }
}

// Blue, green, red, and for 4-byte pixels a byte that is ignored.
template <int Bytes>
void bgr_row(const uint8_t *src, uint8_t *dst, int width) {
    for (int p = 0; p < width; ++p, src += Bytes, dst += 3) {
        // The file stores blue first and the image red first, so the outer two bytes change
        // places.
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

template <int Bytes>
void bitfield_row(const uint8_t *src, uint8_t *dst, int width, const ChannelScale &red,
                  const ChannelScale &green, const ChannelScale &blue) {
    for (int p = 0; p < width; ++p, src += Bytes, dst += 3) {
        uint32_t pixel = src[0] | uint32_t{src[1]} << 8;
        // Two-byte pixels must skip this: src[2] and src[3] belong to the next pixel, or lie past
        // the row at its end. Widening before the shift keeps a top byte of 128 or more out of the
        // sign bit of an int.
        if (Bytes == 4) pixel |= uint32_t{src[2]} << 16 | uint32_t{src[3]} << 24;
        dst[0] = red(pixel);
        dst[1] = green(pixel);
        dst[2] = blue(pixel);
    }
}

// Calls row(src, dst) for every stored row and its place in the image.
template <class RowDecoder>
void for_each_row(const BmpLayout &layout, Image &image, RowDecoder row) {
    // k counts rows in file order; image_row alone turns it into a place in the image, so the row
    // decoders need not know about top_down.
    for (int64_t k = 0; k < layout.height; ++k)
        row(layout.data + static_cast<size_t>(k) * layout.stride,
            image_row(image, layout.top_down, k));
}

}  // namespace

// Needs a layout that parse_bmp_layout accepted, with `data` set and the palette colours filled
// in. Pixels are written before the palette check, so on false the image may already hold decoded
// rows.
bool decode_unpacked(const BmpLayout &layout, Image &image) {
    const int width = layout.width;
    const Palette &palette = layout.palette;
    // Shared by all rows, so one check after the last row covers the whole image. Codings without
    // a palette leave it all zero.
    uint8_t used[256] = {};
    switch (layout.coding) {
    case PixelCoding::palette1:
        for_each_row(layout, image, [&](const uint8_t *src, uint8_t *dst) {
            palette1_row(src, dst, width, palette, used);
        });
        break;
    case PixelCoding::palette4:
        for_each_row(layout, image, [&](const uint8_t *src, uint8_t *dst) {
            palette4_row(src, dst, width, palette, used);
        });
        break;
    case PixelCoding::palette8:
        for_each_row(layout, image, [&](const uint8_t *src, uint8_t *dst) {
            palette8_row(src, dst, width, palette, used);
        });
        break;
    case PixelCoding::bgr24:
        for_each_row(layout, image,
                     [&](const uint8_t *src, uint8_t *dst) { bgr_row<3>(src, dst, width); });
        break;
    case PixelCoding::bgrx32:
        for_each_row(layout, image,
                     [&](const uint8_t *src, uint8_t *dst) { bgr_row<4>(src, dst, width); });
        break;
    case PixelCoding::bitfields16:
    case PixelCoding::bitfields32: {
        // Built once per image, not per row: each may fill a table of up to 65536 entries.
        ChannelScale red(layout.masks[0]), green(layout.masks[1]), blue(layout.masks[2]);
        bool wide = layout.coding == PixelCoding::bitfields32;
        for_each_row(layout, image, [&](const uint8_t *src, uint8_t *dst) {
            if (wide)
                bitfield_row<4>(src, dst, width, red, green, blue);
            else
                bitfield_row<2>(src, dst, width, red, green, blue);
        });
        break;
    }
    default:  // undecoded depths and run-length codings leave the image black
        break;
    }
    return palette_covers(used, layout.palette_count);
}

}  // namespace kelp
