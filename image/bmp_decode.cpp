/*
 * Decodes a whole bitmap in memory: the layout is parsed and bounded first, then the palette and
 * data pointers are derived from its offsets.
 */
#include "image/bmp_decode.h"

#include <algorithm>

namespace kelp {

Image *decode_bmp(const uint8_t *file, size_t size) {
    BmpLayout layout;
    if (!parse_bmp_layout(file, std::min(size, kBmpHeadBytes), size, layout)) return nullptr;
    set_palette_colours(file + layout.palette_offset, layout);
    layout.data = file + layout.data_offset;
    return decode_bmp_pixels(layout);
}

Image *decode_bmp_pixels(const BmpLayout &layout) {
    Image *image = KeLPIMAGE_allocate(layout.width, layout.height);
    if (!image) return nullptr;
    bool rle = layout.coding == PixelCoding::rle4 || layout.coding == PixelCoding::rle8;
    if (!(rle ? decode_rle(layout, *image) : decode_unpacked(layout, *image))) {
        // The image is still owned here, so a refused decode must free it.
        KeLPIMAGE_deallocate(image);
        return nullptr;
    }
    return image;
}

}  // namespace kelp
