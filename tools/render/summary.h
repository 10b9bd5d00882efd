// The closing report of a run.
#pragma once

#include <cstdint>
#include <string>

#include "kelp_tracer.h"

namespace render {

struct RunFigures {
    std::string scene;
    int triangles = 0;
    double scene_seconds = 0;
    bool scene_read = false;  // from a file, not generated
    int width = 0, height = 0;
    int threads = 0;
    int threads_asked = 0;  // --threads or its default, before the bound
    double lock_seconds = 0;
    double render_seconds = 0;
    RayCounts rays;
    int64_t octree_bytes = 0;
    std::string picture;  // absolute path
};

// Largest resident set of the process so far, in bytes.
int64_t peak_memory_bytes();

void print_summary(const RunFigures &f);

}  // namespace render
