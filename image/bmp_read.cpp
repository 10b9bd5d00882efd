#include <cstdio>
#include <cstdlib>
#include <memory>

#include "KeLP.h"
#include "image/bmp_decode.h"

namespace {

// No acceptable image needs a larger file: its pixel buffer fits in an int,
// so even 32-bit pixel data stays below 3 GB.
constexpr long long kMaxFileBytes = 1LL << 32;

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
struct BufferFree {
    void operator()(uint8_t *bytes) const { std::free(bytes); }
};

}  // namespace

// The whole file is read with one read, then decoded from memory, where
// every access can be checked against its length.
extern "C" Image *KeLPIMAGE_read(const char *name) {
    if (!name) return nullptr;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(name, "rb"));
    if (!file) return nullptr;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
    long long length = std::ftell(file.get());
    if (length < 0 || length > kMaxFileBytes) return nullptr;
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;
    size_t size = static_cast<size_t>(length);
    std::unique_ptr<uint8_t, BufferFree> bytes(
        static_cast<uint8_t *>(std::malloc(size > 0 ? size : 1)));
    if (!bytes) return nullptr;
    if (std::fread(bytes.get(), 1, size, file.get()) != size) return nullptr;
    file.reset();
    return kelp::decode_bmp(bytes.get(), size);
}
