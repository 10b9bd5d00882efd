/*
 * Fills a Scene's flat arrays through SceneBuilder. The constructor wipes the scene, so fields set
 * earlier are lost, then lays down the placeholder and the default material. Vertices must be
 * added before the triangles that use them, because add_triangle reads their positions at once to
 * widen the bounds.
 */
#include "scene.h"

namespace render {

bool Scene::has_transparent() const {
    for (const Material &m : materials)
        if (m.transparent()) return true;
    return false;
}

SceneBuilder::SceneBuilder(Scene &scene) : scene_(scene) {
    scene_ = Scene();
    scene_.corners.assign(3, 0);
    scene_.material_of.assign(1, 0);
    Material grey;
    grey.name = "default";
    scene_.materials.push_back(grey);
}

// Returns the number to pass to add_triangle; the first added material gets 1.
int SceneBuilder::add_material(const Material &m) {
    scene_.materials.push_back(m);
    return static_cast<int>(scene_.materials.size() - 1);
}

int SceneBuilder::add_vertex(const Vec3 &p, const Vec3 *normal, const Vec3 *colour) {
    bool first = scene_.positions.empty();
    for (int i = 0; i < 3; ++i) scene_.positions.push_back(p[i]);
    // If the first vertex had no normal, later normals are dropped, so the array is either empty
    // or in step with the positions.
    if (first ? normal != nullptr : !scene_.normals.empty()) {
        Vec3 n = normal ? *normal : Vec3();
        for (int i = 0; i < 3; ++i) scene_.normals.push_back(static_cast<float>(n[i]));
    }
    if (first ? colour != nullptr : !scene_.colours.empty()) {
        Vec3 c = colour ? *colour : Vec3(-1, -1, -1);
        for (int i = 0; i < 3; ++i) scene_.colours.push_back(static_cast<float>(c[i]));
    }
    return vertex_count() - 1;
}

void SceneBuilder::add_triangle(int a, int b, int c, int material) {
    // Size 1 means that only the placeholder exists, so this is the first real triangle.
    if (scene_.material_of.size() == 1)
        scene_.corners[0] = scene_.corners[1] = scene_.corners[2] = a;
    scene_.corners.push_back(a);
    scene_.corners.push_back(b);
    scene_.corners.push_back(c);
    scene_.material_of.push_back(static_cast<uint16_t>(material));
    scene_.bounds.add(scene_.vertex(a));
    scene_.bounds.add(scene_.vertex(b));
    scene_.bounds.add(scene_.vertex(c));
}

}  // namespace render
