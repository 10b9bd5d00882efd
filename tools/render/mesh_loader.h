// Reads a mesh file (any format assimp knows: OBJ, PLY, OFF, STL, glTF ...)
// into a Scene.
#pragma once

#include <cstdint>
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
// assimp trusts its input: some malformed files crash it, and a header that
// claims a billion vertices makes it allocate for them before it finds the
// file too short. The file is therefore read in a child process whose
// address space may grow by at most `memory_budget` bytes (0: no bound),
// which hands the scene back through a pipe; a crash there, or the budget
// running out, is reported as a file that cannot be read.
bool load_mesh(const std::string &path, const std::vector<std::string> &transparent_words,
               int64_t memory_budget, Scene &scene, std::string &error);

// Sanitizer runtimes cannot live under such a bound: they reserve terabytes
// of address space up front, and when an allocation fails they need fresh
// mappings to report it (AddressSanitizer then waits for ever on its own
// lock). Sanitizer builds therefore read without a budget.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kReaderHasBudget = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kReaderHasBudget = false;
#else
constexpr bool kReaderHasBudget = true;
#endif
#else
constexpr bool kReaderHasBudget = true;
#endif

// The budget when the user sets none: 2000 MB plus 128 bytes for each byte
// of the file. Reading takes up to about 55 times a text file's size (OBJ)
// and 20 times a binary file's (PLY); the fixed part covers small files and
// data kept beside the named file (glTF buffers). A header that claims a
// billion vertices in a small file asks for 12 GB at once, and fails.
int64_t default_reader_budget(const std::string &path);

// The same as load_mesh, in this process and without a budget. Throws
// std::bad_alloc when memory runs out, inside assimp too.
bool load_mesh_here(const std::string &path, const std::vector<std::string> &transparent_words,
                    Scene &scene, std::string &error);

}  // namespace render
