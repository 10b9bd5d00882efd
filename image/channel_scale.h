// One colour channel of a bit-field pixel, widened or narrowed to 8 bits.
#pragma once

#include <cstdint>
#include <memory>

namespace kelp {

class ChannelScale {
  public:
    // Any mask is accepted: 0 gives a channel that is always 0, and a mask
    // with holes is read as the bits it holds, packed together.
    explicit ChannelScale(uint32_t mask);

    uint8_t operator()(uint32_t pixel) const {
        uint32_t value = (pixel & mask_) >> shift_;
        return table_ ? table_[value] : scale(value);
    }

  private:
    // A channel of fewer than 8 bits repeats its bits downwards, so that its
    // maximum becomes 255 and its levels fall where other decoders put them
    // (5 bits: 3 gives 24); a wider channel keeps its top 8 bits.
    uint8_t scale(uint32_t value) const {
        if (bits_ == 0) return 0;
        if (bits_ >= 8) return static_cast<uint8_t>(value >> (bits_ - 8));
        uint32_t out = 0;
        for (int shift = 8 - bits_; shift > -bits_; shift -= bits_)
            out |= shift >= 0 ? value << shift : value >> -shift;
        return static_cast<uint8_t>(out);
    }

    uint32_t mask_;
    int shift_ = 0;
    int bits_ = 0;  // up to the highest bit of the mask
    // Channels of up to 16 bits (every real layout) are looked up; wider
    // ones, or a refused allocation, are computed per pixel.
    std::unique_ptr<uint8_t[]> table_;
};

}  // namespace kelp
