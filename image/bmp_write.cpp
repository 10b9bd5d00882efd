#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "KeLP.h"
#include "image/bitmap_io.h"

namespace {

constexpr uint32_t kHeaderBytes = 54;

struct BufferFree {
    void operator()(uint8_t *bytes) const { std::free(bytes); }
};

void write_header(FILE *file, const Image &image, uint32_t stride) {
    const uint32_t width = static_cast<uint32_t>(image.width);
    const uint32_t height = static_cast<uint32_t>(image.height);
    std::fputc('B', file);
    std::fputc('M', file);
    kelp::write_u32(file, kHeaderBytes + height * stride);  // file size
    kelp::write_u16(file, 0);
    kelp::write_u16(file, 0);
    kelp::write_u32(file, kHeaderBytes);  // pixel data offset
    kelp::write_u32(file, 40);            // information header size
    kelp::write_u32(file, width);
    kelp::write_u32(file, height);
    kelp::write_u16(file, 1);   // planes
    kelp::write_u16(file, 24);  // bits per pixel
    kelp::write_u32(file, 0);   // compression
    kelp::write_u32(file, height * stride);
    // The resolution fields carry the width and height, not pixels per
    // metre: that is what this library's files have always held there.
    kelp::write_u32(file, width);
    kelp::write_u32(file, height);
    kelp::write_u32(file, 0);  // colours used
    kelp::write_u32(file, 0);  // colours important
}

}  // namespace

extern "C" int KeLPIMAGE_write(Image *image, const char *name) {
    // A bitmap holds at least one pixel: readers (this one too) refuse a
    // width or height of 0, so an empty image is refused, not written.
    if (!image || !name || image->width < 1 || image->height < 1 || !image->pixels) return -1;
    const uint64_t width = static_cast<uint64_t>(image->width);
    const uint64_t height = static_cast<uint64_t>(image->height);
    const uint64_t stride = (3 * width + 3) / 4 * 4;
    // Both size fields must fit their 32 bits; checked before the file is
    // created, so a refused image leaves no file behind.
    if (kHeaderBytes + height * stride > UINT32_MAX) return -1;

    std::unique_ptr<uint8_t, BufferFree> row(static_cast<uint8_t *>(std::calloc(stride, 1)));
    if (!row) return -1;
    FILE *file = std::fopen(name, "wb");
    if (!file) return -1;
    write_header(file, *image, static_cast<uint32_t>(stride));
    bool failed = std::ferror(file) != 0;
    // Padding bytes stay 0 from the calloc.
    for (uint64_t r = 0; r < height && !failed; ++r) {
        const uint8_t *src = image->pixels + r * width * 3;
        uint8_t *dst = row.get();
        for (uint64_t p = 0; p < width; ++p, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        failed = std::fwrite(row.get(), 1, stride, file) != stride;
    }
    // A full disk may only show when the buffer is flushed.
    failed = std::fflush(file) != 0 || std::ferror(file) || failed;
    failed = std::fclose(file) != 0 || failed;
    return failed ? -1 : 0;
}
