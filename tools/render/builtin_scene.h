// The procedural scene kelp-render shows when it is given no mesh file: a
// height-field valley with a lake, trees, a tower, a torus and a glass ball.
#pragma once

#include "scene.h"

namespace render {

constexpr int kDefaultDetail = 600;

// `detail` is the number of terrain squares along each side (two triangles
// each); the objects' tessellation follows it, so small values give small
// scenes for tests. Y is up.
void make_builtin_scene(int detail, Scene &scene);

}  // namespace render
