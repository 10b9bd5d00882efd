/*
 * Turns the command line into a RenderOptions, or into a message and an outcome that tells the
 * caller to stop. CLI11 checks what one option shows by itself, such as ranges and word lists; the
 * code after the parse checks points, limits and options that do not fit the kind of scene.
 * Points, layout, up axis and word list arrive as text and are converted only after a successful
 * parse. The first failed check returns at once, leaving the options partly filled.
 */
#include "options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include <CLI/CLI.hpp>

#include "builtin_scene.h"
#include "usable_cores.h"

namespace render {
namespace {

// The library ignores limits from 1 to this many bytes without a word.
constexpr int64_t kSmallestLimit = 5000000;
// Inclusive upper end of --memory-limit: 2147483647 passes, 2147483648 is refused.
constexpr int64_t kLargestLimit = 2147483647;
// 100 TB, far beyond any machine, so that the bytes fit in 64 bits.
constexpr int64_t kLargestMeshMemory = 100000000;

// Accepts exactly three finite numbers. The coordinates are written while the parts are read, so p
// may be half changed after a false return; the callers copy it only on success.
bool parse_point(const std::string &text, Vec3 &p) {
    std::stringstream in(text);
    std::string part;
    int k = 0;
    while (std::getline(in, part, ',')) {
        if (k == 3) return false;
        char *end = nullptr;
        p[k] = std::strtod(part.c_str(), &end);
        // strtod stops at the first character it cannot use, so "1.5m" leaves end on the "m" and
        // is refused; "inf", "nan" and an overflowing "1e999" fail the isfinite test.
        if (part.empty() || *end != '\0' || !std::isfinite(p[k])) return false;
        ++k;
    }
    // getline yields no empty last part after a closing comma, so "1,2,3," also counts three parts
    // and needs its own test. Checking k first guarantees that text is not empty when back() is
    // called.
    return k == 3 && text.back() != ',';
}

// Drops empty parts, so "glass,,water" gives two words: an empty word is contained in every
// material name. Spaces stay part of a word.
std::vector<std::string> split_words(const std::string &text) {
    std::vector<std::string> words;
    std::stringstream in(text);
    std::string w;
    while (std::getline(in, w, ','))
        if (!w.empty()) words.push_back(w);
    return words;
}

bool ends_with_bmp(const std::string &name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    // tolower is undefined for negative values other than EOF, and a plain char holding a
    // non-ASCII byte can be negative, hence the cast.
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".bmp";
}

}  // namespace

ParseOutcome parse_options(int argc, char **argv, RenderOptions &o, std::string &message) {
    int cores = kelp_host::usable_cores();
    o.threads = cores;
    // Set before the options are registered, because capture_default_str copies the value of that
    // moment into the help text.
    o.detail = kDefaultDetail;
    std::string eye, target, up, transparent = "glass,water,transparent", layout = "packed";
    int64_t memory_limit = -1, mesh_memory_mb = -1;

    CLI::App app{
        "Renders a mesh file, or a built-in scene, with the libKeLP ray-tracing kernel\n"
        "and writes the picture as a BMP file.",
        "kelp-render"};
    app.add_option("FILE", o.mesh,
                   "Mesh file to render (OBJ, PLY, OFF, STL, glTF and every other format assimp "
                   "reads); without it, the built-in scene")
        ->type_name("");
    app.add_option("-o,--output", o.output, "Picture to write, a BMP file")
        ->capture_default_str()
        ->type_name("FILE.bmp");
    app.add_option("--width", o.width, "Picture width in pixels")
        ->check(CLI::Range(1, 16384))
        ->capture_default_str();
    app.add_option("--height", o.height, "Picture height in pixels")
        ->check(CLI::Range(1, 16384))
        ->capture_default_str();
    app.add_option("--threads", o.threads,
                   "Worker threads, each with its own octree of the scene, so memory grows with "
                   "their number: at most one per core and one per 32 x 32 tile of the picture "
                   "are started (default: all " +
                       std::to_string(cores) + " cores)")
        ->check(CLI::Range(1, 1024));
    app.add_option("--eye", eye,
                   "Camera position x,y,z (default: the built-in scene's own view, or outside the "
                   "mesh's box, framing it)")
        ->type_name("X,Y,Z");
    app.add_option("--target", target,
                   "Point the camera looks at, x,y,z (default: the built-in scene's own view, or "
                   "the centre of the mesh's box)")
        ->type_name("X,Y,Z");
    app.add_option("--fov", o.fov, "Vertical field of view in degrees, above 0 and below 180")
        ->capture_default_str();
    app.add_option("--ao", o.ao,
                   "Ambient-occlusion rays per pixel (incoherent rays; 0 switches it off)")
        ->check(CLI::Range(0, 4096))
        ->capture_default_str();
    app.add_option("--memory-limit", memory_limit,
                   "Memory limit of each octree in bytes: 0 for none, or more than 5000000 "
                   "(default: the library's 30000000)")
        ->type_name("BYTES");
    app.add_option("--mesh-memory", mesh_memory_mb,
                   "Memory the mesh reader may take, in MB, so that a file whose header claims "
                   "more than it holds fails at once: 0 for no bound (default: 2000 plus 128 "
                   "times the file's size; reading takes up to about 55 times it)")
        ->check(CLI::Range(int64_t(0), kLargestMeshMemory))
        ->type_name("MB");
    app.add_flag(
        "--memory-saving", o.memory_saving,
        "Memory-saving mode: sub-trees of large cells are dropped and rebuilt under the limit");
    app.add_option("--layout", layout,
                   "How each octree tests the triangles of a leaf: packed (blocks of them tested "
                   "several at a time, faster) or default (one by one from their records); both "
                   "give the same picture")
        ->check(CLI::IsMember({"packed", "default"}))
        ->capture_default_str();
    // The range applies only to a value the user gives, so the 0 that leaves the choice to the
    // library survives when the option is absent.
    app.add_option(
           "--surface-threshold", o.surface_threshold,
           "Surfaces a node may hold before it is split, at least 5 (default: chosen by the "
           "library from the memory limit)")
        ->check(CLI::Range(5, 1 << 30));
    app.add_option("--detail", o.detail,
                   "Built-in scene: terrain squares along each side (two triangles each)")
        ->check(CLI::Range(2, 2000))
        ->capture_default_str();
    app.add_option("--transparent", transparent,
                   "Materials whose name contains one of these words are transparent "
                   "(comma-separated, any case; \"\" for none); materials with an opacity below 1 "
                   "always are")
        ->capture_default_str()
        ->type_name("WORDS");
    app.add_option("--up", up, "Axis that points up in the mesh (default: y)")
        ->check(CLI::IsMember({"x", "y", "z"}));
    auto *verbose =
        app.add_flag("--verbose", o.verbose, "Show the library's own reports on standard error");
    auto *quiet =
        app.add_flag("--quiet", o.quiet, "Print nothing but errors: no progress, no summary");
    // The exclusion works both ways, whichever flag comes first, and surfaces as a ParseError
    // below.
    verbose->excludes(quiet);
    app.footer(
        "Exit status: 0 on success, 1 when a file cannot be read or written or holds no "
        "triangle, 2 for bad options.");

    // CallForHelp derives from ParseError, so it has to be caught first; otherwise --help would
    // end as bad usage.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        message = app.help();
        return ParseOutcome::done;
    } catch (const CLI::ParseError &e) {
        message = e.what();
        return ParseOutcome::bad_usage;
    }

    Vec3 p;
    if (!eye.empty()) {
        if (!parse_point(eye, p)) {
            message = "--eye: expected three numbers x,y,z, got '" + eye + "'";
            return ParseOutcome::bad_usage;
        }
        o.eye = p;
    }
    if (!target.empty()) {
        if (!parse_point(target, p)) {
            message = "--target: expected three numbers x,y,z, got '" + target + "'";
            return ParseOutcome::bad_usage;
        }
        o.target = p;
    }
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    if (!(o.fov > 0 && o.fov < 180)) {
        message = "--fov: the field of view must lie above 0 and below 180 degrees";
        return ParseOutcome::bad_usage;
    }
    // The count separates an explicit 0 (no limit) from an absent option, which leaves
    // o.memory_limit empty. At the lower edge, 5000000 is refused and 5000001 is taken.
    if (app.count("--memory-limit")) {
        if (memory_limit < 0 || memory_limit > kLargestLimit ||
            (memory_limit > 0 && memory_limit <= kSmallestLimit)) {
            message = "--memory-limit: " + std::to_string(memory_limit) +
                      " bytes is not a limit the library takes: give 0 (no limit) or more than " +
                      std::to_string(kSmallestLimit) + ", at most " + std::to_string(kLargestLimit);
            return ParseOutcome::bad_usage;
        }
        o.memory_limit = memory_limit;
    }
    // o.detail holds a default from the start, so only the count tells whether the user gave the
    // option.
    if (!o.mesh.empty() && app.count("--detail")) {
        message = "--detail: only the built-in scene has a detail; it cannot apply to " + o.mesh;
        return ParseOutcome::bad_usage;
    }
    if (app.count("--mesh-memory")) {
        if (o.mesh.empty()) {
            message = "--mesh-memory: the built-in scene is not read from a file";
            return ParseOutcome::bad_usage;
        }
        // Megabytes are decimal here: 2000 becomes 2000000000 bytes.
        o.mesh_memory = mesh_memory_mb * 1000000;
    }
    if (o.mesh.empty() && !up.empty()) {
        message = "--up: the built-in scene has y up; --up is for mesh files";
        return ParseOutcome::bad_usage;
    }
    if (!ends_with_bmp(o.output)) {
        message =
            "--output: the picture is written as a BMP file; give a name ending in .bmp, not '" +
            o.output + "'";
        return ParseOutcome::bad_usage;
    }
    // IsMember has limited the text to one letter, so the subtraction gives 0, 1 or 2, as
    // Scene::up_axis expects.
    if (!up.empty()) o.up_axis = up[0] - 'x';
    o.packed_leaves = layout == "packed";
    o.transparent_words = split_words(transparent);
    return ParseOutcome::render;
}

}  // namespace render
