// Image records on the general heap.
#pragma once

#include <cstdint>

namespace kelp {

// Pixel bytes of a width x height image, or -1 when a side is negative or
// the count does not fit in an int: hosts index pixels with int arithmetic,
// and sizes are int byte counts throughout the library.
int64_t image_byte_count(int64_t width, int64_t height);

}  // namespace kelp
