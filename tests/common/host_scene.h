// A host scene for tests: triangles held by the test, handed out through the
// vertex callback, with a log of every surface asked for.
#pragma once

#include <array>
#include <vector>

#include "KeLP.h"

namespace kelp_test {

using Point = std::array<double, 3>;
using Triangle = std::array<Point, 3>;

struct HostScene {
    std::vector<Triangle> triangles;
    std::vector<int> asked;  // surfaces in the order the library asked for them

    static void vertices(int surface, void *user_data, double p0[3], double p1[3], double p2[3]) {
        auto *scene = static_cast<HostScene *>(user_data);
        scene->asked.push_back(surface);
        const Triangle &t = scene->triangles.at(static_cast<size_t>(surface));
        for (int a = 0; a < 3; ++a) {
            p0[a] = t[0][a];
            p1[a] = t[1][a];
            p2[a] = t[2][a];
        }
    }
    void declare(Octree *octree) {
        KeLPX_define_external_data(vertices, nullptr, this, static_cast<int>(triangles.size()),
                                   octree);
    }
};

}  // namespace kelp_test
