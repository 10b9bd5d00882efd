// The host's triangles, kept in plain arrays that the vertex callback reads.
//
// Triangle 0 is always a degenerate placeholder (its three corners are the
// first corner of triangle 1): KeLP_visibility never counts surface 0 as an obstacle, so
// no real triangle may carry that number. It widens no box, and the library
// marks it degenerate the first time it looks at it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vec3.h"

namespace render {

struct Material {
    std::string name;
    Vec3 colour{0.7, 0.7, 0.7};  // linear albedo
    double opacity = 1.0;        // below 1: rays pass through the surface
    double specular = 0.0;       // weight of the highlight
    double shininess = 32.0;

    bool transparent() const { return opacity < 1.0; }
};

struct Scene {
    std::string description;            // "built-in scene" or the mesh file's name
    std::vector<double> positions;      // x, y, z per vertex
    std::vector<float> normals;         // x, y, z per vertex, or empty: flat shading
    std::vector<float> colours;         // r, g, b per vertex, or empty: material colour
    std::vector<int32_t> corners;       // three vertex numbers per triangle
    std::vector<uint16_t> material_of;  // per triangle
    std::vector<Material> materials;
    int up_axis = 1;  // 0, 1, 2: x, y or z points up
    Box bounds;       // of the real triangles
    // A view chosen for this scene, used when the user places no camera.
    bool has_view = false;
    Vec3 view_eye, view_target;

    // Surfaces declared to the library, the placeholder included.
    int surface_count() const { return static_cast<int>(material_of.size()); }
    int triangle_count() const { return surface_count() > 0 ? surface_count() - 1 : 0; }
    bool has_transparent() const;
    bool transparent(int surface) const { return materials[material_of[surface]].transparent(); }

    Vec3 vertex(int v) const {
        return {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
    }
    void triangle(int surface, Vec3 &p0, Vec3 &p1, Vec3 &p2) const {
        const int32_t *c = &corners[3 * static_cast<size_t>(surface)];
        p0 = vertex(c[0]);
        p1 = vertex(c[1]);
        p2 = vertex(c[2]);
    }
};

// Fills a Scene vertex by vertex and triangle by triangle. Material 0 is a
// plain grey that the placeholder and unnamed surfaces use.
class SceneBuilder {
  public:
    explicit SceneBuilder(Scene &scene);
    int add_material(const Material &m);
    // The first vertex decides whether the scene keeps normals and colours;
    // a later vertex without one gets a zero normal (shaded flat) or the
    // colour of its material is used instead (colour -1).
    int add_vertex(const Vec3 &p, const Vec3 *normal = nullptr, const Vec3 *colour = nullptr);
    void add_triangle(int a, int b, int c, int material);
    int vertex_count() const { return static_cast<int>(scene_.positions.size() / 3); }

  private:
    Scene &scene_;
};

}  // namespace render
