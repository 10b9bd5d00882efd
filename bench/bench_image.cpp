// Reading and writing a 4096 x 4096 24-bit bitmap: 48 MB of pixels. The
// file sits in the system's temporary folder, so the page cache usually
// holds it: the figures are the library's work plus the copies to and from
// the kernel, not the disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "KeLP.h"
#include "image/bmp_decode.h"

namespace {

// 4096 pixels of 3 bytes make a row of 12,288 bytes, a multiple of four, so the bitmap rows need
// no padding.
constexpr int kSide = 4096;

// The process id keeps two runs at once from sharing a file, and `what` does the same for the
// benchmarks within one run.
std::string bench_path(const char *what) {
    return (std::filesystem::temp_directory_path() /
            ("kelp_bench_image_" + std::string(what) + "_" + std::to_string(getpid()) + ".bmp"))
        .string();
}

// The fixed seed gives the same pixels on every run. The caller owns the image and must deallocate
// it.
Image *noise_image() {
    Image *image = KeLPIMAGE_allocate(kSide, kSide);
    std::mt19937 rng(1);
    // One 32-bit draw fills four bytes, lowest byte first. The inner bound only matters for a side
    // that is not a multiple of four.
    for (size_t i = 0; i < size_t(kSide) * kSide * 3; i += 4) {
        uint32_t r = rng();
        for (size_t k = 0; k < 4 && i + k < size_t(kSide) * kSide * 3; ++k)
            image->pixels[i + k] = uint8_t(r >> (8 * k));
    }
    return image;
}

// 64-bit, because the callers multiply it by the iteration count: 100 iterations of 50,331,648
// bytes already exceed 32 bits.
int64_t pixel_bytes() { return int64_t(kSide) * kSide * 3; }

void BM_Write24(benchmark::State &state) {
    Image *image = noise_image();
    std::string path = bench_path("write");
    for (auto _ : state) {
        if (KeLPIMAGE_write(image, path.c_str()) != 0) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * pixel_bytes());
    std::remove(path.c_str());
    KeLPIMAGE_deallocate(image);
}

void BM_Read24(benchmark::State &state) {
    Image *image = noise_image();
    std::string path = bench_path("read");
    KeLPIMAGE_write(image, path.c_str());
    KeLPIMAGE_deallocate(image);
    for (auto _ : state) {
        Image *read = KeLPIMAGE_read(path.c_str());
        if (!read) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read);
        // Freed inside the timed loop, so the figure includes the release and at most one decoded
        // image is held at a time.
        KeLPIMAGE_deallocate(read);
    }
    state.SetBytesProcessed(state.iterations() * pixel_bytes());
    std::remove(path.c_str());
}

// The decoder alone, from a file already in memory.
void BM_Decode24(benchmark::State &state) {
    Image *image = noise_image();
    std::string path = bench_path("decode");
    KeLPIMAGE_write(image, path.c_str());
    KeLPIMAGE_deallocate(image);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // The bytes are in `file` by now, so the loop below never touches the disk.
    std::remove(path.c_str());
    for (auto _ : state) {
        Image *decoded = kelp::decode_bmp(file.data(), file.size());
        if (!decoded) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoded);
        KeLPIMAGE_deallocate(decoded);
    }
    state.SetBytesProcessed(state.iterations() * pixel_bytes());
}

}  // namespace

BENCHMARK(BM_Write24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode24)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
