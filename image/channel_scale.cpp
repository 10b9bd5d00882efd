/*
 * Measures a mask's shift and width, then tabulates the 8-bit levels of channels up to 16 bits
 * wide.
 */
#include "image/channel_scale.h"

#include <new>

namespace kelp {

ChannelScale::ChannelScale(uint32_t mask) : mask_(mask) {
    if (mask == 0) return;
    while (!(mask >> shift_ & 1)) ++shift_;
    uint32_t max = mask >> shift_;
    while (bits_ < 32 && max >> bits_) ++bits_;
    if (bits_ > 16) return;
    // Mask 0x7E0 gives shift 5, max 63 and 64 entries.
    table_.reset(new (std::nothrow) uint8_t[max + 1]);
    if (!table_) return;
    for (uint32_t v = 0; v <= max; ++v) table_[v] = scale(v);
}

}  // namespace kelp
