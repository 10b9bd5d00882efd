#include "camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace render {

void scene_axes(int up_axis, Vec3 &right, Vec3 &up, Vec3 &front) {
    switch (up_axis) {
    case 0:  // x up
        up = {1, 0, 0};
        right = {0, 1, 0};
        front = {0, 0, -1};
        break;
    case 2:  // z up: the viewer stands on the -y side, as CAD views do
        up = {0, 0, 1};
        right = {1, 0, 0};
        front = {0, -1, 0};
        break;
    default:  // y up
        up = {0, 1, 0};
        right = {1, 0, 0};
        front = {0, 0, 1};
        break;
    }
}

Vec3 Camera::direction(int px, int py) const {
    double sx = (2.0 * (px + 0.5) / width - 1.0) * tan_half * aspect;
    double sy = (2.0 * (py + 0.5) / height - 1.0) * tan_half;
    return normalize(forward + right * sx + up * sy);
}

namespace {

// Basis of a camera looking along `forward`.
void view_axes(const Vec3 &forward, const Vec3 &world_up, const Vec3 &fallback, Vec3 &right,
               Vec3 &up) {
    Vec3 u = std::fabs(dot(forward, world_up)) > 0.999 ? fallback : world_up;
    right = normalize(cross(forward, u));
    up = cross(right, forward);
}

// Offset from the target to an eye in direction `back` that sees the whole
// box: for each corner, the distance at which it enters the field of view.
Vec3 frame_box(const Box &box, const Vec3 &target, const Vec3 &back, const Vec3 &world_up,
               double tan_half, double aspect) {
    Vec3 forward = -back, right, up;
    view_axes(forward, world_up, Vec3(world_up.y, world_up.z, world_up.x), right, up);
    double distance = 0;
    for (int k = 0; k < 8; ++k) {
        Vec3 corner((k & 1) ? box.hi.x : box.lo.x, (k & 2) ? box.hi.y : box.lo.y,
                    (k & 4) ? box.hi.z : box.lo.z);
        Vec3 p = corner - target;
        double depth = dot(p, forward);
        distance = std::max(distance, std::fabs(dot(p, right)) / (tan_half * aspect) - depth);
        distance = std::max(distance, std::fabs(dot(p, up)) / tan_half - depth);
    }
    if (!(distance > 0)) distance = 1.0;
    return back * (1.04 * distance);
}

std::string format_point(const Vec3 &p) {
    char text[96];
    std::snprintf(text, sizeof text, "%g,%g,%g", p.x, p.y, p.z);
    return text;
}

// Why no camera looks from `eye` at `target`, naming the options that put it
// there; empty when one does. The view directions are unit vectors made by
// dividing by the eye's distance to the target, so that distance must be a
// finite, non-zero double: beyond about 1e154 its square overflows and every
// direction collapses to zero or NaN.
std::string camera_fault(const CameraPlacement &placement, const Vec3 &eye, const Vec3 &target) {
    Vec3 view = target - eye;
    if (view.x == 0 && view.y == 0 && view.z == 0)
        return "--eye and --target must be different points";
    double distance = length(view);
    if (std::isfinite(distance) && distance > 0) return "";
    if (placement.eye)
        return "--eye: the camera at " + format_point(eye) + " is too " +
               (distance > 0 ? "far from" : "close to") + " the point it looks at (" +
               format_point(target) + ") for its view directions to be computed";
    // A framed eye stands about the scene's size away from the target.
    return "--target: " + format_point(target) +
           " lies too far from the scene for a camera framing both to compute its view "
           "directions";
}

}  // namespace

bool make_camera(const Scene &scene, const CameraPlacement &placement, Camera &camera,
                 std::string &error) {
    Vec3 right, up, front;
    scene_axes(scene.up_axis, right, up, front);
    camera.width = placement.width;
    camera.height = placement.height;
    camera.aspect = double(placement.width) / placement.height;
    camera.tan_half = std::tan(placement.fov_degrees * 0.5 * 3.14159265358979323846 / 180.0);

    Vec3 target = placement.target ? *placement.target
                  : scene.has_view ? scene.view_target
                                   : scene.bounds.centre();
    if (placement.eye) {
        camera.eye = *placement.eye;
    } else if (scene.has_view && !placement.target) {
        camera.eye = scene.view_eye;
    } else {
        camera.eye =
            target + frame_box(scene.bounds, target, normalize(right * 0.55 + up * 0.38 + front),
                               up, camera.tan_half, camera.aspect);
    }
    error = camera_fault(placement, camera.eye, target);
    if (!error.empty()) return false;
    camera.forward = normalize(target - camera.eye);
    view_axes(camera.forward, up, front, camera.right, camera.up);
    return true;
}

}  // namespace render
