/*
 * Lays out a bitmap file in one zero-filled buffer: file header, information header, masks,
 * palette and pixel data, with numbers stored low byte first. Optional fields left unset are
 * worked out from the sizes of the pieces, while set ones are written as given even if they
 * contradict the file, so tests can build broken ones. pack_rows makes the padded rows that serve
 * as pixel data.
 */
#include "bmp_builder.h"

#include <algorithm>

namespace kelp_test {

void put_u16(std::vector<uint8_t> &out, size_t at, uint32_t value) {
    out[at] = value & 0xff;
    out[at + 1] = value >> 8 & 0xff;
}

void put_u32(std::vector<uint8_t> &out, size_t at, uint32_t value) {
    put_u16(out, at, value & 0xffff);
    put_u16(out, at + 2, value >> 16);
}

std::vector<uint8_t> BmpBuilder::bytes() const {
    const bool core = header_size == 12;
    size_t headers = 14 + header_size;
    // Only a 40-byte header has its masks behind it; in a longer one they lie inside the header
    // and take no extra room.
    size_t masks_after = header_size == 40 ? masks.size() * 4 : 0;
    size_t entry = core ? 3 : 4;
    size_t palette_at = headers + masks_after;
    size_t natural_offset = palette_at + palette.size() * entry;
    size_t offset = data_offset.value_or(natural_offset);
    // The data never starts before its natural place: with a 40-byte header, no palette and
    // data_offset 50, the field says 50 but the data stays at 54.
    size_t total = std::max(natural_offset, offset) + data.size();
    std::vector<uint8_t> out(total, 0);
    out[0] = 'B';
    out[1] = 'M';
    put_u32(out, 2, file_size.value_or(static_cast<uint32_t>(total)));
    put_u32(out, 10, static_cast<uint32_t>(offset));
    put_u32(out, 14, header_size);
    if (core) {
        put_u16(out, 18, static_cast<uint32_t>(width));
        put_u16(out, 20, static_cast<uint32_t>(height));
        put_u16(out, 22, 1);
        put_u16(out, 24, bits);
    } else if (header_size >= 40) {
        put_u32(out, 18, static_cast<uint32_t>(width));
        put_u32(out, 22, static_cast<uint32_t>(height));
        put_u16(out, 26, 1);
        put_u16(out, 28, bits);
        put_u32(out, 30, compression);
        put_u32(out, 34, image_size.value_or(static_cast<uint32_t>(data.size())));
        put_u32(out, 46, colours_used);
    } else {
        // Too short for the fields: write what fits.
        for (size_t i = 18; i < headers && i < 22; ++i) out[i] = 1;
    }
    for (size_t m = 0; m < masks.size() && 54 + 4 * m + 4 <= palette_at; ++m)
        put_u32(out, 54 + 4 * m, masks[m]);
    for (size_t i = 0; i < palette.size(); ++i) {
        uint8_t *e = &out[palette_at + i * entry];
        e[0] = palette[i][2];
        e[1] = palette[i][1];
        e[2] = palette[i][0];
    }
    std::copy(data.begin(), data.end(), out.begin() + std::max(natural_offset, offset));
    return out;
}

std::vector<uint8_t> pack_rows(int width, int height, int bits,
                               const std::vector<uint32_t> &values) {
    // Rounds up to whole 32-bit units: 3 pixels at 24 bits are 72 bits, which gives 12 bytes.
    size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    std::vector<uint8_t> out(stride * height, 0);
    for (int r = 0; r < height; ++r) {
        for (int p = 0; p < width; ++p) {
            uint32_t v = values[static_cast<size_t>(r) * width + p];
            size_t bit = static_cast<size_t>(p) * bits;
            uint8_t *row = &out[stride * r];
            if (bits < 8) {
                // The leftmost pixel takes the high bits: at 4 bits, pixel 0 is shifted by 4 and
                // pixel 1 by 0.
                int shift = 8 - bits - static_cast<int>(bit % 8);
                row[bit / 8] |= static_cast<uint8_t>(v << shift);
            } else {
                for (int b = 0; b < bits / 8; ++b) row[bit / 8 + b] = v >> (8 * b) & 0xff;
            }
        }
    }
    return out;
}

}  // namespace kelp_test
