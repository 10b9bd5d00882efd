// kelp-render's pictures against the same shading of the same rays with
// every query answered by brute force.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "brute_force_tracer.h"
#include "builtin_scene.h"
#include "camera.h"
#include "mesh_loader.h"
#include "render_run.h"
#include "shading.h"

namespace render_test {
namespace {

constexpr int kWidth = 128, kHeight = 80, kAo = 2;
const std::string kView = " --width 128 --height 80 --fov 40 --ao 2";

struct Reference {
    std::vector<render::Rgb> pixels;
    std::vector<char> tolerance_case;
};

Reference shade_by_brute_force(const Scene &scene) {
    render::CameraPlacement placement;
    placement.width = kWidth;
    placement.height = kHeight;
    placement.fov_degrees = 40;
    render::Camera camera;
    std::string error;
    EXPECT_TRUE(render::make_camera(scene, placement, camera, error)) << error;
    render::Shading shading = render::make_shading(scene, camera, kAo);
    BruteForceTracer tracer(scene);
    Reference ref;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            tracer.ambiguous = false;
            ref.pixels.push_back(render::shade_pixel(shading, tracer, x, y));
            ref.tolerance_case.push_back(tracer.ambiguous);
        }
    return ref;
}

// At most 0.1% of the pixels may differ, and each of them only where a
// query of the reference hung on a tolerance.
void expect_matches(const std::string &bmp, const Reference &ref) {
    Picture pic;
    ASSERT_TRUE(read_picture(bmp, pic)) << bmp;
    ASSERT_EQ(pic.width, kWidth);
    ASSERT_EQ(pic.height, kHeight);
    int differ = 0, lit = 0;
    for (int p = 0; p < kWidth * kHeight; ++p) {
        const uint8_t *c = &pic.rgb[3 * p];
        const render::Rgb &r = ref.pixels[p];
        if (c[0] == r.r && c[1] == r.g && c[2] == r.b) continue;
        ++differ;
        if (ref.tolerance_case[p]) continue;
        ADD_FAILURE() << "pixel (" << p % kWidth << ", " << p / kWidth << ") is (" << int(c[0])
                      << ", " << int(c[1]) << ", " << int(c[2]) << "), the reference (" << int(r.r)
                      << ", " << int(r.g) << ", " << int(r.b) << "), and no tolerance decides it";
        if (++lit > 10) return;
    }
    int cases = 0;
    for (char c : ref.tolerance_case) cases += c;
    std::printf("%s: %d of %d pixels differ; the reference has %d tolerance cases\n", bmp.c_str(),
                differ, kWidth * kHeight, cases);
    EXPECT_LE(differ * 1000, kWidth * kHeight) << differ << " pixels differ";
}

TEST(RenderReference, BuiltInSceneMatchesBruteForce) {
    std::string bmp = scratch("reference_builtin.bmp");
    RunResult r = run_render("--detail 24 --threads 2" + kView + " -o \"" + bmp + "\"");
    ASSERT_EQ(r.status, 0) << r.err;
    // The scene must have made the program use every query.
    for (const char *kind :
         {"primary", "shadow", "visibility", "transparency", "ambient occlusion"})
        EXPECT_GT(summary_count(r.out, kind), 0) << kind << " rays:\n" << r.out;

    render::Scene scene;
    render::make_builtin_scene(24, scene);
    expect_matches(bmp, shade_by_brute_force(scene));
}

TEST(RenderReference, MeshFileMatchesBruteForce) {
    std::string obj = write_test_mesh(), bmp = scratch("reference_mesh.bmp");
    RunResult r = run_render("\"" + obj + "\" --transparent pane --threads 2" + kView + " -o \"" +
                             bmp + "\"");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(summary_count(r.out, "transparency"), 0) << r.out;

    render::Scene scene;
    std::string error;
    // In this process, so that the sanitizers watch the conversion too.
    ASSERT_TRUE(render::load_mesh_here(obj, {"pane"}, scene, error)) << error;
    // Both the file's own opacity and the name make a surface transparent.
    int glass = 0, pane = 0;
    for (const render::Material &m : scene.materials) {
        glass += m.name == "Glass" && m.transparent();
        pane += m.name == "Window_pane" && m.transparent();
    }
    EXPECT_EQ(glass, 1);
    EXPECT_EQ(pane, 1);
    expect_matches(bmp, shade_by_brute_force(scene));
}

}  // namespace
}  // namespace render_test
