// A pinhole camera, framed on the scene's box unless the user places it.
#pragma once

#include <optional>
#include <string>

#include "scene.h"
#include "vec3.h"

namespace render {

struct CameraPlacement {
    std::optional<Vec3> eye;     // default: outside the box, looking at the target
    std::optional<Vec3> target;  // default: the centre of the box
    double fov_degrees = 40.0;   // vertical field of view
    int width = 1280;
    int height = 720;
};

struct Camera {
    Vec3 eye, forward, right, up;
    double tan_half = 0;  // tangent of half the vertical field of view
    double aspect = 1;
    int width = 0, height = 0;

    // Unit direction through the centre of pixel (px, py); row 0 is the
    // bottom row, as in the library's images.
    Vec3 direction(int px, int py) const;
};

// The scene's own axes: `up` is its up axis, `right` and `front` complete a
// right-handed frame, `front` pointing at the default viewer.
void scene_axes(int up_axis, Vec3 &right, Vec3 &up, Vec3 &front);

// False, with a one-line `error` that names the option at fault, when eye
// and target coincide or lie so far apart (or so close) that the view
// directions cannot be computed in doubles.
bool make_camera(const Scene &scene, const CameraPlacement &placement, Camera &camera,
                 std::string &error);

}  // namespace render
