// kelp-render: renders the built-in scene or a mesh file with libKeLP.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "KeLP.h"
#include "builtin_scene.h"
#include "camera.h"
#include "mesh_loader.h"
#include "octree_set.h"
#include "options.h"
#include "progress.h"
#include "shading.h"
#include "summary.h"
#include "tile_renderer.h"

using namespace render;

namespace {

// Hands back the status it was given, so that main can report and leave in one statement. The
// message goes to stderr, whereas the text of a finished option run, such as help, goes to stdout.
int fail(int status, const std::string &message) {
    std::fprintf(stderr, "kelp-render: %s\n", message.c_str());
    return status;
}

// Refuses a picture path that cannot be written before the render, not after.
bool writable_picture(const std::string &path, std::string &error) {
    namespace fs = std::filesystem;
    // The error_code overloads used below answer false instead of throwing when a lookup fails, so
    // such a path still ends in an ordinary error message or at the access() test.
    std::error_code ec;
    fs::path p(path);
    // A bare name such as "out.ppm" has an empty parent path, which is no directory to test, so
    // the current one stands in for it.
    fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (fs::is_directory(p, ec)) {
        error = "cannot write picture '" + path + "': it is a directory";
        return false;
    }
    if (!fs::is_directory(dir, ec)) {
        error = "cannot write picture '" + path + "': no directory '" + dir.string() + "'";
        return false;
    }
    bool exists = fs::exists(p, ec);
    // Overwriting needs write permission on the file itself, creating one needs it on the
    // directory, so which of the two is asked about depends on whether the file exists.
    if (access(exists ? path.c_str() : dir.c_str(), W_OK) != 0) {
        error = "cannot write picture '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

bool write_picture(const std::vector<Rgb> &pixels, int width, int height, const std::string &path) {
    Image *image = KeLPIMAGE_allocate(width, height);
    if (!image) return false;
    // The bytes are copied as they lie, so pixels must already be in the image's row order and
    // hold exactly width * height entries of three bytes each: 1280 by 720 makes 2764800 bytes.
    std::memcpy(image->pixels, pixels.data(), pixels.size() * 3);
    int status = KeLPIMAGE_write(image, path.c_str());
    // The status is kept so that the image is released whether or not the write succeeded.
    KeLPIMAGE_deallocate(image);
    return status == 0;
}

// The steady clock does not jump when the system time is changed, so a measured span cannot come
// out negative.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char **argv) {
    RenderOptions o;
    std::string message;
    switch (parse_options(argc, argv, o, message)) {
    case ParseOutcome::done:
        std::fputs(message.c_str(), stdout);
        return kExitOk;
    case ParseOutcome::bad_usage:
        return fail(kExitUsage, message + " (see kelp-render --help)");
    case ParseOutcome::render:
        break;
    }
    // The library's reports (sizes, locks, compressions) only on request;
    // refusals would be faults of this program and always show.
    KeLP_VERBOSE = o.verbose ? stderr : nullptr;
    KeLP_WARNING = stderr;
    KeLP_ERROR = stderr;

    std::string error;
    if (!writable_picture(o.output, error)) return fail(kExitFile, error);
    Scene scene;
    auto scene_start = std::chrono::steady_clock::now();
    if (o.mesh.empty()) {
        make_builtin_scene(o.detail, scene);
        scene.description = "built-in scene (detail " + std::to_string(o.detail) + ")";
    } else if (!load_mesh(o.mesh, o.transparent_words,
                          o.mesh_memory ? *o.mesh_memory : default_reader_budget(o.mesh), scene,
                          error)) {
        return fail(kExitFile, error);
    }
    // The user's up axis replaces the scene's own, and must do so before make_camera, which takes
    // its axes from scene.up_axis.
    if (o.up_axis) scene.up_axis = *o.up_axis;
    double scene_seconds = seconds_since(scene_start);

    CameraPlacement placement;
    placement.eye = o.eye;
    placement.target = o.target;
    placement.fov_degrees = o.fov;
    placement.width = o.width;
    placement.height = o.height;
    Camera camera;
    // A camera that cannot be placed counts as a usage error, because the message names the option
    // to change; failures of the mesh or the picture end in kExitFile.
    if (!make_camera(scene, placement, camera, error))
        return fail(kExitUsage, error + " (see kelp-render --help)");
    Shading shading = make_shading(scene, camera, o.ao);

    OctreeSettings settings;
    settings.memory_limit = o.memory_limit;
    settings.memory_saving = o.memory_saving;
    settings.packed_leaves = o.packed_leaves;
    settings.surface_threshold = o.surface_threshold;
    int tiles = tile_count(o.width, o.height);
    // Settled before the octrees are made, because this number sizes their set; the summary later
    // shows it beside the number asked for.
    int threads = worker_count(o.threads, o.width, o.height);
    auto lock_start = std::chrono::steady_clock::now();
    auto octrees = make_octrees(scene, settings, threads);
    double lock_seconds = seconds_since(lock_start);

    Progress progress(!o.quiet, tiles);
    std::vector<Rgb> pixels;
    RenderOutcome outcome = render_picture(shading, octrees, pixels, progress, o.verbose);

    if (!write_picture(pixels, o.width, o.height, o.output))
        return fail(kExitFile, "cannot write picture '" + o.output + "'");

    if (!o.quiet) {
        RunFigures f;
        f.scene = scene.description;
        f.triangles = scene.triangle_count();
        f.scene_seconds = scene_seconds;
        f.scene_read = !o.mesh.empty();
        f.width = o.width;
        f.height = o.height;
        f.threads = threads;
        f.threads_asked = o.threads;
        f.lock_seconds = lock_seconds;
        f.render_seconds = outcome.seconds;
        f.rays = outcome.counts;
        f.octree_bytes = outcome.octree_bytes;
        // If the absolute path cannot be found, the summary shows the path as given. Otherwise it
        // is tidied by text alone: "a/../out.ppm" run from /tmp is shown as "/tmp/out.ppm".
        std::error_code ec;
        auto absolute = std::filesystem::absolute(o.output, ec);
        f.picture = ec ? o.output : absolute.lexically_normal().string();
        print_summary(f);
    }
    return kExitOk;
}
