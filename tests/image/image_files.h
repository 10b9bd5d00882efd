// Files and images for the image tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KeLP.h"

namespace kelp_test {

struct ImageDeleter {
    void operator()(Image *image) const { KeLPIMAGE_deallocate(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

// A fresh path in the test's scratch folder; the file is removed when the
// returned object goes.
class TempFile {
  public:
    explicit TempFile(const std::string &stem);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> read_file(const std::string &path);

// Writes the bytes to a file and reads it with KeLPIMAGE_read.
ImagePtr read_bytes(const std::vector<uint8_t> &bytes);

// Red, green, blue of pixel p in image row `row` (row 0 at the bottom).
const uint8_t *pixel(const Image &image, int p, int row);

// Seeded noise pictures, 3 bytes per pixel.
std::vector<uint8_t> noise(int width, int height, uint32_t seed);

}  // namespace kelp_test
