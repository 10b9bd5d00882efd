// The command line of kelp-render.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vec3.h"

namespace render {

struct RenderOptions {
    std::string mesh;  // empty: the built-in scene
    std::string output = "kelp-render.bmp";
    int width = 1280;
    int height = 720;
    int threads = 1;
    std::optional<Vec3> eye, target;
    double fov = 40.0;
    int ao = 4;
    std::optional<int64_t> memory_limit;  // per octree; absent: the library's default
    std::optional<int64_t> mesh_memory;   // bytes the mesh reader may take; 0: no bound
    bool memory_saving = false;
    bool packed_leaves = true;  // the packed layout, faster; false: the default layout
    int surface_threshold = 0;  // 0: chosen by the library
    int detail = 0;             // terrain squares per side of the built-in scene
    std::vector<std::string> transparent_words;
    std::optional<int> up_axis;
    bool verbose = false;
    bool quiet = false;
};

enum class ParseOutcome { render, done, bad_usage };

// Exit status of each way a run can end.
constexpr int kExitOk = 0;
constexpr int kExitFile = 1;   // a mesh or picture file that cannot be read or written
constexpr int kExitUsage = 2;  // bad options or option values

// done: `message` holds the help text. bad_usage: `message` is one line.
ParseOutcome parse_options(int argc, char **argv, RenderOptions &options, std::string &message);

}  // namespace render
