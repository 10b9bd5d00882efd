// Decoding of bitmap files held in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KeLP.h"
#include "image/bmp_layout.h"

namespace kelp {

// A new Image from the bytes of a whole bitmap file, or nullptr when the
// file is refused. Any bytes at all are safe to pass.
Image *decode_bmp(const uint8_t *file, size_t size);

// A new Image from a parsed layout whose palette colours are set and whose
// `data` holds its `data_size` bytes, or nullptr when the pixels are
// refused.
Image *decode_bmp_pixels(const BmpLayout &layout);

// The pixel decoders fill a black image of the layout's size. They return
// false when a pixel names a palette entry the file does not hold, or when
// run-length data runs past its end, moves outside the image or ends
// before its end of bitmap with rows still unwritten.
bool decode_unpacked(const BmpLayout &layout, Image &image);
bool decode_rle(const BmpLayout &layout, Image &image);

// Row 0 of an Image is the bottom row of the picture; a top-down file
// stores that row last.
inline uint8_t *image_row(Image &image, bool top_down, int64_t file_row) {
    int64_t row = top_down ? image.height - 1 - file_row : file_row;
    return image.pixels + static_cast<size_t>(row) * static_cast<size_t>(image.width) * 3;
}

// `used` flags every palette index the pixels named.
inline bool palette_covers(const uint8_t (&used)[256], int palette_count) {
    for (int i = palette_count; i < 256; ++i)
        if (used[i]) return false;
    return true;
}

}  // namespace kelp
