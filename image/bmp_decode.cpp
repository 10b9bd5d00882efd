#include "image/bmp_decode.h"

namespace kelp {

Image *decode_bmp(const uint8_t *file, size_t size) {
    BmpLayout layout;
    if (!parse_bmp_layout(file, size, layout)) return nullptr;
    Image *image = KeLPIMAGE_allocate(layout.width, layout.height);
    if (!image) return nullptr;
    bool rle = layout.coding == PixelCoding::rle4 || layout.coding == PixelCoding::rle8;
    if (!(rle ? decode_rle(layout, *image) : decode_unpacked(layout, *image))) {
        KeLPIMAGE_deallocate(image);
        return nullptr;
    }
    return image;
}

}  // namespace kelp
