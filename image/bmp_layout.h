// The headers of a bitmap file, checked against the bytes that hold them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelp {

// Longest side accepted from a file.
constexpr int64_t kMaxImageSide = 1 << 20;

// Most pixels accepted from a file (KeLP.h documents it): 16384 x 16384, a
// 768 MiB pixel buffer. Run-length data can claim an image far larger than
// itself, so without this a few hundred kilobytes could demand gigabytes.
constexpr int64_t kMaxImagePixels = int64_t{1} << 28;

// The bytes at the start of a file that hold every header field the reader
// uses: the file header, a 40-byte information header and the three masks
// that may follow it.
constexpr size_t kBmpHeadBytes = 66;

// Run-length data can claim far more pixels than it holds (an end of line
// skips the rest of a row). Ordinary encoders stay below 128 pixels per
// byte; the bound keeps a few hostile bytes from claiming a large buffer,
// and the pixel cap bounds what a larger file may claim.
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
    uint64_t palette_offset;  // where the file stores its entries
    size_t palette_bytes;     // at most 256 x 4; 0 for the grey ramp
    int palette_entry_bytes;  // 4, or 3 in OS/2 core files
    uint64_t data_offset;     // where the pixel data starts in the file
    size_t data_size;
    const uint8_t *data;  // the pixel data, once read
    size_t stride;        // unpacked codings: data_size / height
};

// Fills `layout` from the first min(file_size, kBmpHeadBytes) bytes of a
// file of `file_size` bytes and returns true, or returns false when the
// headers are malformed or announce more than the file holds. On true, the
// palette entries and the pixel data lie inside the file, and every
// unpacked row inside the data; the palette's colours wait for
// `set_palette_colours` and `data` for the caller.
bool parse_bmp_layout(const uint8_t *head, size_t head_size, uint64_t file_size, BmpLayout &layout);

// The palette's colours from its `palette_bytes` bytes as the file stores
// them.
void set_palette_colours(const uint8_t *entries, BmpLayout &layout);

}  // namespace kelp
