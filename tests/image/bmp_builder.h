// Bitmap files built byte by byte, for cases no encoder writes on request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelp_test {

struct BmpBuilder {
    uint32_t header_size = 40;  // 12 writes the OS/2 core header
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t colours_used = 0;
    std::optional<uint32_t> image_size;           // default: data.size()
    std::optional<uint32_t> file_size;            // default: the real size
    std::optional<uint32_t> data_offset;          // default: right after the palette
    std::vector<uint32_t> masks;                  // after a 40-byte header, inside a longer one
    std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue
    std::vector<uint8_t> data;

    std::vector<uint8_t> bytes() const;
};

// Rows padded to 4 bytes, bottom row first, from bits-per-pixel pixel values.
std::vector<uint8_t> pack_rows(int width, int height, int bits,
                               const std::vector<uint32_t> &values);

void put_u16(std::vector<uint8_t> &out, size_t at, uint32_t value);
void put_u32(std::vector<uint8_t> &out, size_t at, uint32_t value);

}  // namespace kelp_test
