/*
 * Moves test images between memory and scratch files, so that byte vectors built by a test can go
 * through the reader that takes a path. read_bytes joins the pieces: it names a TempFile, fills
 * it, reads it and lets the file go on return.
 */
#include "image_files.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

namespace kelp_test {

// The process id keeps parallel test processes apart, and the atomic counter keeps files within
// one process apart even when their stems match.
TempFile::TempFile(const std::string &stem) {
    static std::atomic<int> counter{0};
    const char *dir = std::getenv("KELP_TEST_TMP");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/kelp_image_" + stem + "_" +
            std::to_string(getpid()) + "_" + std::to_string(counter++) + ".bmp";
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed assertion returns from this function only; the caller runs on.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

ImagePtr read_bytes(const std::vector<uint8_t> &bytes) {
    TempFile file("bytes");
    write_file(file.path(), bytes);
    return ImagePtr(KeLPIMAGE_read(file.path().c_str()));
}

const uint8_t *pixel(const Image &image, int p, int row) {
    // Rows are packed without padding: with width 2, pixel 1 of row 1 starts at byte 9.
    return image.pixels + 3 * (static_cast<size_t>(row) * image.width + p);
}

std::vector<uint8_t> noise(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
    for (uint8_t &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

}  // namespace kelp_test
