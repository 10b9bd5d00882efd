// Colour of one pixel: primary ray, transparent layers, point lights with
// shadows, optional ambient occlusion, sky.
#pragma once

#include <cstdint>
#include <vector>

#include "camera.h"
#include "scene.h"
#include "tracer.h"

namespace render {

// Most surfaces a pixel looks through, the opaque one included.
constexpr int kMaxLayers = 16;

struct Light {
    Vec3 position;
    Vec3 colour;
    bool by_visibility;  // tested with the two-point query instead of a shadow ray
};

struct Shading {
    const Scene *scene = nullptr;
    Camera camera;
    std::vector<Light> lights;
    Vec3 up;
    int ao_samples = 0;
    double ao_radius = 0;
    // Secondary rays start this far off their surface, on the side they leave by.
    double offset = 0;
};

// Two lights placed around the scene's box: a warm key light (shadow rays)
// and a cool fill light (two-point visibility).
Shading make_shading(const Scene &scene, const Camera &camera, int ao_samples);

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

Rgb shade_pixel(const Shading &shading, Tracer &tracer, int px, int py);

}  // namespace render
