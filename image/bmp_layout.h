// The headers of a bitmap file, checked against the bytes that hold them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelp {

// Longest side accepted from a file.
constexpr int64_t kMaxImageSide = 1 << 20;

// Run-length data can claim far more pixels than it holds (an end of line
// skips the rest of a row). Ordinary encoders stay below 128 pixels per
// byte; the bound keeps a few hostile bytes from claiming gigabytes.
constexpr int64_t kMaxRlePixelsPerByte = 4096;

enum class PixelCoding {
    palette1,
    palette4,
    palette8,
    rle4,
    rle8,
    bitfields16,  // 5-5-5 unless the file gives its own masks
    bgr24,
    bgrx32,  // the fourth byte is ignored
    bitfields32,
    black,  // a depth this reader does not decode
};

struct BmpLayout {
    int width;      // > 0
    int height;     // > 0, whatever the sign in the file
    bool top_down;  // the file stores the top row first
    PixelCoding coding;
    uint32_t masks[3];        // red, green, blue, for the bitfield codings
    int palette_count;        // entries present in the file, or the grey ramp
    uint8_t palette[256][3];  // red, green, blue
    const uint8_t *data;      // the pixel data, inside the file's bytes
    size_t data_size;
    size_t stride;  // unpacked codings: data_size / height
};

// Fills `layout` from a whole file held in memory and returns true, or
// returns false when the headers are malformed or announce more than the
// file holds. On true, every unpacked row lies inside `file`.
bool parse_bmp_layout(const uint8_t *file, size_t size, BmpLayout &layout);

}  // namespace kelp
