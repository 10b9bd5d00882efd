#include "image/image.h"

#include <climits>
#include <cstdlib>

#include "KeLP.h"

namespace kelp {

int64_t image_byte_count(int64_t width, int64_t height) {
    if (width < 0 || height < 0) return -1;
    // Sides below 2^31 keep the pixel count inside 64 bits; the byte count
    // might not be.
    int64_t pixels = width * height;
    return pixels > INT_MAX / 3 ? -1 : pixels * 3;
}

}  // namespace kelp

extern "C" Image *KeLPIMAGE_allocate(int width, int height) {
    int64_t bytes = kelp::image_byte_count(width, height);
    if (bytes < 0) return nullptr;
    Image *image = static_cast<Image *>(std::malloc(sizeof(Image)));
    if (!image) return nullptr;
    // An empty image still gets a buffer, so `pixels` is never NULL in a
    // record the library made.
    image->pixels = static_cast<unsigned char *>(std::calloc(bytes > 0 ? bytes : 1, 1));
    if (!image->pixels) {
        std::free(image);
        return nullptr;
    }
    image->width = width;
    image->height = height;
    image->reserved = 0;
    return image;
}

extern "C" void KeLPIMAGE_deallocate(Image *image) {
    if (!image) return;
    std::free(image->pixels);
    std::free(image);
}
