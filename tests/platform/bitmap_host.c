/* Bitmap files are raw bytes on every platform: the file the library writes
 * for a fixed image is, byte for byte, the reference that the Linux library
 * wrote, and reading the reference gives the image back. The image is 10 x
 * 13 (0x0A and 0x0D in the header, two bytes of row padding) and its pixels
 * are full of the bytes a text-mode stream would change: 0x0A, 0x0D, 0x1A.
 *
 *   bitmap_host <reference> <output>   writes <output>, compares both
 *   bitmap_host --write <reference>    writes the reference */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KeLP.h"
#include "host_check.h"

enum { kWidth = 10, kHeight = 13 };

static Image *fixed_image(void) {
    static const unsigned char text_mode_bytes[] = {0x0A, 0x0D, 0x1A, 0x0D, 0x0A, 0x00, 0xFF};
    Image *image = KeLPIMAGE_allocate(kWidth, kHeight);
    int k;
    if (!image) return NULL;
    for (k = 0; k < 3 * kWidth * kHeight; ++k)
        image->pixels[k] = k % 3 == 1 ? (unsigned char)(k * 37 + 11) : text_mode_bytes[k % 7];
    return image;
}

/* The whole file in binary, its length in *size; NULL when unreadable. */
static unsigned char *read_bytes(const char *path, long *size) {
    unsigned char *bytes;
    FILE *file = fopen(path, "rb");
    if (!file) return NULL;
    fseek(file, 0, SEEK_END);
    *size = ftell(file);
    rewind(file);
    bytes = (unsigned char *)malloc(*size > 0 ? (size_t)*size : 1);
    if (bytes && fread(bytes, 1, (size_t)*size, file) != (size_t)*size) {
        free(bytes);
        bytes = NULL;
    }
    fclose(file);
    return bytes;
}

static void compare_files(const char *written, const char *reference) {
    long got_size = -1, ref_size = -1, k;
    unsigned char *got = read_bytes(written, &got_size);
    unsigned char *ref = read_bytes(reference, &ref_size);
    CHECK(got != NULL);
    CHECK(ref != NULL);
    CHECK(ref_size == 54 + kHeight * 32);
    if (got && ref) {
        if (got_size != ref_size)
            fprintf(stderr, "%s has %ld bytes, the reference %ld\n", written, got_size, ref_size);
        for (k = 0; k < got_size && k < ref_size; ++k)
            if (got[k] != ref[k]) {
                fprintf(stderr, "first difference at byte %ld: %02x, not %02x\n", k, got[k],
                        ref[k]);
                break;
            }
        CHECK(got_size == ref_size && k == ref_size);
    }
    free(got);
    free(ref);
}

int main(int argc, char **argv) {
    const int writing = argc == 3 && strcmp(argv[1], "--write") == 0;
    Image *image = fixed_image(), *read_back;

    if (argc != 3) {
        fprintf(stderr,
                "usage: bitmap_host <reference> <output>\n"
                "       bitmap_host --write <reference>\n");
        return 2;
    }
    CHECK(image != NULL);
    if (!image) return host_result("bitmap_host");
    if (writing) return KeLPIMAGE_write(image, argv[2]) == 0 ? 0 : 1;

    CHECK(KeLPIMAGE_write(image, argv[2]) == 0);
    compare_files(argv[2], argv[1]);
    read_back = KeLPIMAGE_read(argv[1]);
    CHECK(read_back != NULL);
    if (read_back) {
        CHECK(read_back->width == kWidth);
        CHECK(read_back->height == kHeight);
        CHECK(memcmp(read_back->pixels, image->pixels, 3 * kWidth * kHeight) == 0);
        KeLPIMAGE_deallocate(read_back);
    }
    KeLPIMAGE_deallocate(image);
    return host_result("bitmap_host");
}
