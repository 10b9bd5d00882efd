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
    // Off for a scene that several threads read at once: their pushes to
    // the log would race.
    bool log_asked = true;

    static void vertices(int surface, void *user_data, double p0[3], double p1[3], double p2[3]) {
        auto *scene = static_cast<HostScene *>(user_data);
        if (scene->log_asked) scene->asked.push_back(surface);
        const Triangle &t = scene->triangles.at(static_cast<size_t>(surface));
        for (int a = 0; a < 3; ++a) {
            p0[a] = t[0][a];
            p1[a] = t[1][a];
            p2[a] = t[2][a];
        }
    }
    void declare(Octree *octree, KeLP_surface_filter_fn filter = nullptr) {
        KeLPX_define_external_data(vertices, filter, this, static_cast<int>(triangles.size()),
                                   octree);
    }

    long calls() const { return static_cast<long>(asked.size()); }
    void add(const Point &a, const Point &b, const Point &c) { triangles.push_back({a, b, c}); }
    void add(const double a[3], const double b[3], const double c[3]) {
        add(Point{a[0], a[1], a[2]}, Point{b[0], b[1], b[2]}, Point{c[0], c[1], c[2]});
    }
    // A small triangle with its corner at `at`.
    void add_small(const Point &at, double size) {
        add(at, {at[0] + size, at[1], at[2]}, {at[0], at[1] + size, at[2] + size * 0.5});
    }
};

}  // namespace kelp_test
