// The bitmap reader on arbitrary bytes, from memory (KeLPIMAGE_read is a
// thin file wrapper over the same decoder). Any input must give either a
// refusal or a whole image; the sanitizers catch every stray access.
#include <cstddef>
#include <cstdint>

#include "KeLP.h"
#include "image/bmp_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Image *image = kelp::decode_bmp(data, size);
    if (!image) return 0;
    if (image->width <= 0 || image->height <= 0 || !image->pixels) __builtin_trap();
    // The first and last bytes prove the buffer's extent to the sanitizers.
    size_t bytes = static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * 3;
    volatile uint8_t ends = image->pixels[0] ^ image->pixels[bytes - 1];
    (void)ends;
    KeLPIMAGE_deallocate(image);
    return 0;
}
