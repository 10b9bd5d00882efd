/*
 * Assembles and splits little-endian integers byte by byte, so every read passes through the one
 * bounds check in read_u8.
 */
#include "image/bitmap_io.h"

namespace kelp {

static uint8_t read_u8(ByteReader &reader) {
    uint8_t byte = reader.pos < reader.size ? reader.data[reader.pos] : 0;
    ++reader.pos;
    return byte;
}

uint16_t read_u16(ByteReader &reader) {
    // Separate statements fix the read order; the operands of a single expression could be
    // evaluated either way round.
    uint16_t low = read_u8(reader);
    uint16_t high = read_u8(reader);
    return static_cast<uint16_t>(low | high << 8);
}

uint32_t read_u32(ByteReader &reader) {
    uint32_t low = read_u16(reader);
    uint32_t high = read_u16(reader);
    return low | high << 16;
}

void write_u16(FILE *file, uint16_t value) {
    std::putc(value & 0xff, file);
    std::putc(value >> 8, file);
}

void write_u32(FILE *file, uint32_t value) {
    write_u16(file, static_cast<uint16_t>(value & 0xffff));
    write_u16(file, static_cast<uint16_t>(value >> 16));
}

}  // namespace kelp
