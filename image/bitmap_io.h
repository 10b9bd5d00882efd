// Little-endian fields of bitmap files: read from a file held in memory,
// written to a stdio stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kelp {

// A cursor over bytes that may come from anywhere. Reads past the end give 0
// and still advance `pos`, so a whole group of fields can be read and then
// checked once with `overran`.
struct ByteReader {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

uint16_t read_u16(ByteReader &reader);
uint32_t read_u32(ByteReader &reader);

inline bool overran(const ByteReader &reader) { return reader.pos > reader.size; }

// The first byte is the least significant, whatever the host's byte order.
// Stream errors are left in the stream's error state for the caller.
void write_u16(FILE *file, uint16_t value);
void write_u32(FILE *file, uint32_t value);

}  // namespace kelp
