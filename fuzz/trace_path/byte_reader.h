// The fuzz input read front to back. Past the end every read gives 0, so
// that any prefix of an input is itself a valid input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace trace_fuzz {

class ByteReader {
  public:
    ByteReader(const uint8_t *data, size_t size) : p_(data), left_(size) {}

    bool empty() const { return left_ == 0; }
    size_t left() const { return left_; }

    uint8_t u8() {
        if (left_ == 0) return 0;
        --left_;
        return *p_++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    uint64_t u64() { return u32() | (static_cast<uint64_t>(u32()) << 32); }
    double f64() {
        uint64_t bits = u64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // A value in [0, n), n >= 1.
    unsigned below(unsigned n) { return n <= 256 ? u8() % n : u16() % n; }

  private:
    const uint8_t *p_;
    size_t left_;
};

}  // namespace trace_fuzz
