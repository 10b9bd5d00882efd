/*
 * Decides whether a class of faults is stepped around: the class's name, fenced by commas, is
 * searched for in an environment variable read once per process.
 */
#include "known_faults.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace trace_fuzz {

bool avoided(Known k) {
    static const char *const kNames[] = {"far_origin", "far_scene", "deep_overlap", "start_window"};
    static const std::string let_in = [] {
        const char *v = std::getenv("KELP_TRACE_FUZZ_LET_IN");
        return std::string(",") + (v ? v : "") + ",";
    }();
    if (let_in == ",all,") return false;
    return let_in.find(std::string(",") + kNames[static_cast<int>(k)] + ",") == std::string::npos;
}

}  // namespace trace_fuzz
