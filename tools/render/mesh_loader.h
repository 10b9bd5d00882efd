// Reads a mesh file (any format assimp knows: OBJ, PLY, OFF, STL, glTF ...)
// into a Scene.
#pragma once

#include <string>
#include <vector>

#include "scene.h"

namespace render {

// Opacity given to a material that is transparent by its name alone.
constexpr double kNamedGlassOpacity = 0.3;

// A material is transparent when its own opacity is below 1, or when its
// name contains one of `transparent_words` (compared without case).
// Returns false with a one-line `error` when the file cannot be opened or
// read, or holds no triangle.
//
// assimp trusts its input: some malformed files crash it. The file is
// therefore read in a child process, which hands the scene back through a
// pipe; a crash there is reported as a file that cannot be read.
bool load_mesh(const std::string &path, const std::vector<std::string> &transparent_words,
               Scene &scene, std::string &error);

// The same, in this process.
bool load_mesh_here(const std::string &path, const std::vector<std::string> &transparent_words,
                    Scene &scene, std::string &error);

}  // namespace render
