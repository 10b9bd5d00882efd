/*
 * Parses a bitmap's headers into a BmpLayout for the pixel decoders, refusing files whose stated
 * sizes do not fit. parse_bmp_layout reads the raw fields, checks the sides, picks the coding,
 * then places masks, palette and pixel data, each step relying on bounds proved before it. Only
 * bytes of the head are read, so the caller must still pass the palette entries to
 * set_palette_colours and point `data` at the pixels before decoding.
 */
#include "image/bmp_layout.h"

#include <algorithm>
#include <climits>

#include "image/bitmap_io.h"

namespace kelp {

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kCoreHeaderBytes = 12;  // OS/2 1.x: 16-bit sides, 3-byte palette entries
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kBitfieldsCompression = 3;
// With a 40-byte header the three masks follow it; longer headers hold
// them at the same place.
constexpr uint64_t kMasksOffset = kFileHeaderBytes + kInfoHeaderBytes;
constexpr uint64_t kMasksEnd = kMasksOffset + 12;
static_assert(kMasksEnd == kBmpHeadBytes, "the head read first holds the masks");
// Every accepted image is one that KeLPIMAGE_allocate makes.
static_assert(kMaxImagePixels * 3 <= INT_MAX, "pixel bytes are an int");

struct Fields {
    uint32_t file_size;
    uint32_t data_offset;
    uint32_t header_size;
    // 64 bits wide so that negating the lowest 32-bit height cannot overflow.
    int64_t width;
    int64_t height;
    uint32_t bits;
    uint32_t compression;
    uint32_t image_size;
    uint32_t colours_used;
};

// Fields are read without checking each one, since reads past the head give 0 and the single
// overran test at the end catches them. Headers longer than 40 bytes are accepted, but only their
// first 40 bytes are read here.
bool read_fields(ByteReader &in, uint64_t file_size, Fields &f) {
    in.pos = 2;
    f.file_size = read_u32(in);
    read_u16(in);
    read_u16(in);
    f.data_offset = read_u32(in);
    f.header_size = read_u32(in);
    f.compression = f.image_size = f.colours_used = 0;
    if (f.header_size == kCoreHeaderBytes) {
        f.width = read_u16(in);
        f.height = read_u16(in);
        read_u16(in);  // planes
        f.bits = read_u16(in);
    } else if (f.header_size >= kInfoHeaderBytes) {
        // The signed 32-bit cast must come before widening: 0xffffffff has to become -1, not
        // 4294967295.
        f.width = static_cast<int32_t>(read_u32(in));
        f.height = static_cast<int32_t>(read_u32(in));
        read_u16(in);  // planes
        f.bits = read_u16(in);
        f.compression = read_u32(in);
        f.image_size = read_u32(in);
        read_u32(in);  // resolutions
        read_u32(in);
        f.colours_used = read_u32(in);
        read_u32(in);  // colours important
    } else {
        return false;
    }
    return !overran(in) && kFileHeaderBytes + uint64_t{f.header_size} <= file_size;
}

// At 4 and 8 bits any nonzero compression counts as run-length. 16 bits needs no test, because the
// masks hold 5-5-5 defaults unless the file brings its own.
PixelCoding coding_of(const Fields &f) {
    switch (f.bits) {
    case 1:
        return PixelCoding::palette1;
    case 4:
        return f.compression ? PixelCoding::rle4 : PixelCoding::palette4;
    case 8:
        return f.compression ? PixelCoding::rle8 : PixelCoding::palette8;
    case 16:
        return PixelCoding::bitfields16;
    case 24:
        return PixelCoding::bgr24;
    case 32:
        return f.compression == kBitfieldsCompression ? PixelCoding::bitfields32
                                                      : PixelCoding::bgrx32;
    default:
        return PixelCoding::black;
    }
}

bool has_own_masks(const Fields &f) {
    return f.compression == kBitfieldsCompression && (f.bits == 16 || f.bits == 32);
}

// Palette entries come from colours used, else from the room between the
// headers and the pixel data, else (palette depths only) a grey ramp.
bool find_palette(const Fields &f, uint64_t start, uint64_t file_size, BmpLayout &layout) {
    const int entry_bytes = f.header_size == kCoreHeaderBytes ? 3 : 4;
    uint64_t count = 0;
    layout.palette_offset = start;
    layout.palette_bytes = 0;
    layout.palette_entry_bytes = entry_bytes;
    if (f.colours_used > 0) {
        count = f.colours_used;
    } else if (f.data_offset != start) {
        // The caller has checked that data_offset is not below start, so this cannot wrap. With
        // 4-byte entries, start 54 and data at 1078 give 1024 / 4 = 256 entries.
        count = (f.data_offset - start) / entry_bytes;
        if (count > 256) return false;
    } else if (f.bits <= 8) {
        // 4 bits give 16 entries in steps of 16, from 0 to 240. palette_bytes stays 0, which makes
        // set_palette_colours leave the ramp alone.
        int entries = 1 << f.bits;
        int step = 1 << (8 - f.bits);
        for (int i = 0; i < entries; ++i)
            std::fill_n(layout.palette[i], 3, static_cast<uint8_t>(i * step));
        layout.palette_count = entries;
        return true;
    }
    if (start + count * entry_bytes > file_size) return false;
    layout.palette_bytes = static_cast<size_t>(count * entry_bytes);
    layout.palette_count = static_cast<int>(count);
    return true;
}

}  // namespace

// When this returns false the layout may be partly filled and must not be used.
bool parse_bmp_layout(const uint8_t *head, size_t head_size, uint64_t file_size,
                      BmpLayout &layout) {
    head_size = std::min<uint64_t>({head_size, file_size, kBmpHeadBytes});
    if (head_size < 2 || head[0] != 'B' || head[1] != 'M') return false;
    ByteReader in{head, head_size, 0};
    Fields f;
    if (!read_fields(in, file_size, f)) return false;
    if (f.colours_used > 256) return false;

    // A negative height marks a file that stores its top row first.
    layout.top_down = f.height < 0;
    int64_t height = layout.top_down ? -f.height : f.height;
    if (f.width < 1 || height < 1) return false;
    if (f.width > kMaxImageSide || height > kMaxImageSide) return false;
    if (f.width * height > kMaxImagePixels) return false;
    layout.width = static_cast<int>(f.width);
    layout.height = static_cast<int>(height);
    layout.coding = coding_of(f);

    uint64_t headers_end = kFileHeaderBytes + uint64_t{f.header_size};
    layout.masks[0] = 0x7c00;
    layout.masks[1] = 0x03e0;
    layout.masks[2] = 0x001f;
    if (has_own_masks(f)) {
        if (kMasksEnd > file_size) return false;
        in.pos = kMasksOffset;
        for (uint32_t &mask : layout.masks) mask = read_u32(in);
        // Masks after a 40-byte header move the end from 54 to 66; a header of 52 bytes or more
        // already contains them and keeps its own end.
        headers_end = std::max(headers_end, kMasksEnd);
    }
    if (f.data_offset < headers_end) return false;
    if (!find_palette(f, headers_end, file_size, layout)) return false;

    uint64_t data_size = f.image_size;
    if (data_size == 0) {
        // Without this check the unsigned subtraction would wrap to a huge size.
        if (f.file_size < f.data_offset) return false;
        data_size = f.file_size - f.data_offset;
    }
    if (uint64_t{f.data_offset} + data_size > file_size) return false;
    layout.data_offset = f.data_offset;
    layout.data_size = static_cast<size_t>(data_size);
    layout.data = nullptr;

    uint64_t pixels = uint64_t(layout.width) * uint64_t(layout.height);
    if (layout.coding == PixelCoding::rle4 || layout.coding == PixelCoding::rle8) {
        layout.stride = 0;
        // Ties the image size to the data, so a tiny file cannot demand a huge image.
        return pixels <= data_size * kMaxRlePixelsPerByte;
    }
    // The stride follows the amount of data, but every row must hold its
    // pixels; an undecoded depth counts as at least one bit per pixel, so
    // that its black image stays bounded by the data too.
    uint64_t row_bits = uint64_t(layout.width) * std::max<uint64_t>(f.bits, 1);
    uint64_t row_bytes = (row_bits + 7) / 8;
    // Row padding ends up in the stride: 3 by 2 pixels at 24 bits with 24 data bytes give 12,
    // enough for the 9 in row_bytes.
    layout.stride = static_cast<size_t>(data_size / layout.height);
    return layout.stride >= row_bytes;
}

void set_palette_colours(const uint8_t *entries, BmpLayout &layout) {
    for (int i = 0; i < layout.palette_count && layout.palette_bytes > 0; ++i) {
        const uint8_t *entry = entries + i * layout.palette_entry_bytes;
        // Entries are stored blue, green, red; a fourth byte, if present, is skipped.
        layout.palette[i][0] = entry[2];
        layout.palette[i][1] = entry[1];
        layout.palette[i][2] = entry[0];
    }
}

}  // namespace kelp
