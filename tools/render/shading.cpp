/*
 * Computes a pixel's colour from ray queries alone, so any Tracer can stand behind it.
 * make_shading fixes the lights, up axis and scene-scaled distances once; shade_pixel then only
 * reads them, keeping its random stream and layers on the stack. A primary ray that misses shows
 * the sky, an opaque hit is lit once, and a transparent hit starts a front-to-back blend. Shading
 * holds a bare pointer to the scene, which must outlive it.
 */
#include "shading.h"

#include <algorithm>
#include <cmath>

namespace render {
namespace {

constexpr double kPi = 3.14159265358979323846;

// splitmix64: a per-pixel stream, so that a pixel's samples do not depend on
// which thread renders it or in which order.
struct PixelRandom {
    uint64_t s;
    double next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        // Keeps the top 53 bits, which a double holds exactly, and scales by 2^-53: the result
        // lies in [0, 1) and never reaches 1.
        return (z >> 11) * (1.0 / 9007199254740992.0);
    }
};

Vec3 sky(const Shading &sh, const Vec3 &dir) {
    const Vec3 horizon{0.80, 0.86, 0.93}, zenith{0.26, 0.45, 0.80}, below{0.58, 0.62, 0.68};
    double h = dot(dir, sh.up);
    // The root makes the colour change fastest near the horizon: a height of 0.25 is already half
    // way to the zenith.
    double t = std::sqrt(std::fabs(h));
    return horizon + ((h >= 0 ? zenith : below) - horizon) * t;
}

Vec3 interpolate(const std::vector<float> &a, const int32_t *c, const double w[3]) {
    Vec3 r;
    for (int k = 0; k < 3; ++k) {
        const float *p = &a[3 * static_cast<size_t>(c[k])];
        r += Vec3(p[0], p[1], p[2]) * w[k];
    }
    return r;
}

// Cosine-weighted direction about n.
Vec3 hemisphere(const Vec3 &n, PixelRandom &rng) {
    double u1 = rng.next(), u2 = rng.next();
    double r = std::sqrt(u1), phi = 2 * kPi * u2;
    // The helper axis must not be parallel to n, or the cross product vanishes; x is taken only
    // while n leans at most 0.5 along it.
    Vec3 a = std::fabs(n.x) > 0.5 ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
    Vec3 t = normalize(cross(a, n)), b = cross(n, t);
    // A uniform point on the unit disc, lifted onto the hemisphere: u1 + (1 - u1) = 1, so the
    // length is already 1 but for rounding.
    return normalize(t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + n * std::sqrt(1 - u1));
}

// Light reflected towards the viewer by the surface at `hit`, seen along `view`.
Vec3 surface_light(const Shading &sh, Tracer &tracer, const Hit &hit, const Vec3 &view,
                   PixelRandom *ao_random) {
    const Scene &scene = *sh.scene;
    const Material &m = scene.materials[scene.material_of[hit.surface]];
    const int32_t *c = &scene.corners[3 * static_cast<size_t>(hit.surface)];

    Vec3 albedo = m.colour;
    if (!scene.colours.empty()) {
        Vec3 v = interpolate(scene.colours, c, hit.weights);
        // A negative or NaN component means no usable vertex colour here, and the material's
        // colour stays.
        if (v.x >= 0 && v.y >= 0 && v.z >= 0) albedo = v;
    }
    // Both faces are hit alike: light the one that faces the viewer.
    Vec3 ng = dot(hit.normal, view) > 0 ? -hit.normal : hit.normal;
    Vec3 ns = ng;
    if (!scene.normals.empty()) {
        Vec3 v = interpolate(scene.normals, c, hit.weights);
        // Vertex normals that cancel out leave the plane normal in place; others are turned to the
        // viewer's side, like ng.
        if (length(v) > 1e-6) ns = normalize(dot(v, ng) < 0 ? -v : v);
    }
    Vec3 origin = hit.point + ng * sh.offset;

    Vec3 diffuse, highlight;
    for (const Light &light : sh.lights) {
        Vec3 to = light.position - origin;
        double distance = length(to);
        Vec3 l = to * (1.0 / distance);
        if (dot(ng, l) <= 0) continue;  // the surface itself is in the way
        bool dark = light.by_visibility ? tracer.blocked(origin, light.position)
                                        : tracer.shadow(origin, l, distance, hit.surface);
        if (dark) continue;
        diffuse += light.colour * std::max(0.0, dot(ns, l));
        if (m.specular > 0) {
            // `view` runs towards the surface, so l - view is the half vector between the light
            // and the viewer.
            double h = std::max(0.0, dot(ns, normalize(l - view)));
            highlight += light.colour * (m.specular * std::pow(h, m.shininess));
        }
    }
    double up = 0.5 + 0.5 * dot(ns, sh.up);
    // Light from the sky above, from the ground below.
    const Vec3 ground{0.16, 0.15, 0.13}, sky_light{0.30, 0.36, 0.45};
    Vec3 ambient = ground + (sky_light - ground) * up;
    // The directions spread about the plane normal, so none starts below the surface. With 12 of
    // 16 samples open, ambient light falls to 0.75; direct light is untouched.
    if (ao_random && sh.ao_samples > 0) {
        int open = 0;
        for (int k = 0; k < sh.ao_samples; ++k)
            if (!tracer.occluded(origin, hemisphere(ng, *ao_random), sh.ao_radius, hit.surface))
                ++open;
        ambient *= double(open) / sh.ao_samples;
    }
    return albedo * (ambient + diffuse) + highlight;
}

uint8_t to_byte(double v) {
    if (!(v > 0)) return 0;  // NaN included
    if (v > 1) v = 1;
    // Gamma encoding, then rounding to nearest: 0.5 becomes about 0.73, stored as 186.
    return static_cast<uint8_t>(std::pow(v, 1.0 / 2.2) * 255.0 + 0.5);
}

}  // namespace

Shading make_shading(const Scene &scene, const Camera &camera, int ao_samples) {
    Shading sh;
    sh.scene = &scene;
    sh.camera = camera;
    Vec3 right, front;
    scene_axes(scene.up_axis, right, sh.up, front);
    double r = scene.bounds.radius();
    // A scene shrunk to one point has radius 0, which would put both lights on it and make the
    // offset 0.
    if (!(r > 0)) r = 1.0;
    Vec3 c = scene.bounds.centre();
    sh.lights.push_back({c + normalize(right * -0.7 + sh.up * 0.75 + front * 0.45) * (8 * r),
                         Vec3(1.00, 0.92, 0.80), false});
    sh.lights.push_back({c + normalize(right * 0.8 + sh.up * 0.55 + front * 0.6) * (6 * r),
                         Vec3(0.22, 0.27, 0.36), true});
    sh.ao_samples = ao_samples;
    sh.ao_radius = 0.1 * r;
    sh.offset = 2e-6 * r;
    return sh;
}

Rgb shade_pixel(const Shading &sh, Tracer &tracer, int px, int py) {
    const Scene &scene = *sh.scene;
    Vec3 dir = sh.camera.direction(px, py);
    // Row and column fill separate halves of the seed, and an odd multiplier maps distinct values
    // to distinct values, so no two pixels share a seed.
    PixelRandom rng{(static_cast<uint64_t>(py) << 32 | static_cast<uint32_t>(px)) *
                    0x2545f4914f6cdd1dull};

    Vec3 colour;
    Hit layer[kMaxLayers];
    if (!tracer.nearest(sh.camera.eye, dir, -1, layer[0])) {
        colour = sky(sh, dir);
    } else if (!scene.transparent(layer[0].surface)) {
        colour = surface_light(sh, tracer, layer[0], dir, &rng);
    } else {
        bool stopped = false;
        // The first hit is already in layer[0]; the search goes on from its point, ignoring its
        // surface, and fills the remaining 15 slots.
        int n = 1 + tracer.layers(layer[0].point, dir, layer[0].surface, layer + 1, kMaxLayers - 1,
                                  stopped);
        Vec3 through(1, 1, 1);
        for (int i = 0; i < n; ++i) {
            const Material &m = scene.materials[scene.material_of[layer[i].surface]];
            if (!m.transparent()) {
                colour += through * surface_light(sh, tracer, layer[i], dir, &rng);
                break;
            }
            colour += through * surface_light(sh, tracer, layer[i], dir, nullptr) * m.opacity;
            // Light from behind is tinted half way to the material's colour: red (1, 0, 0) at
            // opacity 0.25 passes (0.75, 0.375, 0.375).
            through = through * (Vec3(0.5, 0.5, 0.5) + m.colour * 0.5) * (1 - m.opacity);
        }
        // With no opaque layer at the end, even when all slots are full, the sky supplies the
        // remaining light.
        if (!stopped) colour += through * sky(sh, dir);
    }
    return {to_byte(colour.x), to_byte(colour.y), to_byte(colour.z)};
}

}  // namespace render
