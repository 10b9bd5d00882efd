#include <algorithm>
#include <cstdlib>
#include <memory>

#include "KeLP.h"
#include "image/bmp_decode.h"
#include "image/regular_file.h"

namespace {

struct BufferFree {
    void operator()(uint8_t *bytes) const { std::free(bytes); }
};

}  // namespace

// The headers are read and checked first; then the palette and the pixel
// data they announce, each with one read (the pixel data into one buffer),
// and the rest of the file is never touched. Decoding then runs from
// memory, where every access is checked against its length.
extern "C" Image *KeLPIMAGE_read(const char *name) {
    kelp::RegularFile file(name);
    if (!file.is_open()) return nullptr;

    uint8_t head[kelp::kBmpHeadBytes];
    const size_t head_size =
        static_cast<size_t>(std::min<uint64_t>(file.size(), kelp::kBmpHeadBytes));
    if (!file.read_at(0, head, head_size)) return nullptr;
    kelp::BmpLayout layout;
    if (!kelp::parse_bmp_layout(head, head_size, file.size(), layout)) return nullptr;

    uint8_t entries[256 * 4];
    if (layout.palette_bytes > sizeof entries) return nullptr;
    if (!file.read_at(layout.palette_offset, entries, layout.palette_bytes)) return nullptr;
    kelp::set_palette_colours(entries, layout);

    std::unique_ptr<uint8_t, BufferFree> data(
        static_cast<uint8_t *>(std::malloc(layout.data_size > 0 ? layout.data_size : 1)));
    if (!data) return nullptr;
    if (!file.read_at(layout.data_offset, data.get(), layout.data_size)) return nullptr;
    file.close();
    layout.data = data.get();
    return kelp::decode_bmp_pixels(layout);
}
