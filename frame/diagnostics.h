// The library's messages: refusals, null-handle errors and fatal ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>

struct Octree;

namespace kelp {

// The state check that most calls run first. refused_state is 1 (refuse a
// locked octree), 0 (refuse an unlocked one) or -1 (test only the handle).
// Returns 1 when the call is refused, after writing the two-line message.
int check_state(const Octree *octree, int refused_state, const char *call_name);

// Writes "WARNING : in <call_name>\n" and `reason` on KeLP_WARNING.
void warn(const char *call_name, const char *reason);

// The system heap refused `bytes`: say so on KeLP_ERROR and end the process,
// rather than going on with a null pointer.
[[noreturn]] void fatal_out_of_memory(size_t bytes);

// Byte counts are 64-bit inside; the interface reports ints.
inline int saturate_int(int64_t v) {
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

}  // namespace kelp
