// Builds against an installed libKeLP as C++: the same scene as the C
// consumer, held in a std::vector and read through a captureless lambda.
#include <KeLP.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using Triangle = std::array<std::array<double, 3>, 3>;

int failures = 0;

void expect(const char *what, double got, double want) {
    // The negated form makes a NaN fail. Integer results are passed as doubles, which hold them
    // exactly.
    if (!(std::fabs(got - want) <= 1e-9)) {
        std::printf("%s: %.17g, expected %.17g\n", what, got, want);
        ++failures;
    }
}

}  // namespace

int main() {
    std::vector<Triangle> scene = {
        Triangle{{{{0, 0, 0}}, {{4, 0, 0}}, {{0, 4, 0}}}},
        Triangle{{{{0, 0, 1}}, {{4, 0, 1}}, {{0, 4, 1}}}},
    };
    // Only a lambda without captures converts to a plain function pointer, so the scene has to
    // arrive through user_data.
    KeLP_vertex_fn vertices = [](int surface, void *user_data, double p0[3],
                                 double p1[3], double p2[3]) {
        // The cast must name the exact type whose address is registered below, here the vector
        // itself and not its first element.
        const Triangle &t =
            (*static_cast<std::vector<Triangle> *>(user_data))[surface];
        for (int a = 0; a < 3; ++a) {
            p0[a] = t[0][a];
            p1[a] = t[1][a];
            p2[a] = t[2][a];
        }
    };

    // The C consumer gives the library a file; this one runs the same calls with no stream at all.
    KeLP_VERBOSE = nullptr;
    Octree *octree = KeLP_initialize_octree();
    KeLPX_define_external_data(vertices, nullptr, &scene,
                               static_cast<int>(scene.size()), octree);
    KeLP_lock_octree(octree);

    Ray ray{}, hit{};
    ray.origin[0] = 1;
    ray.origin[1] = 1;
    ray.origin[2] = 5;
    // Length 2, while the hit is expected at distance 4: distances are true lengths, whatever the
    // length of the direction.
    KeLP_set_ray_direction(&ray, 0, 0, -2);
    ray.max_distance = 100;
    ray.ignored_surface = -1;
    ray.octree = octree;
    ray.cell_state = -1;
    expect("result", KeLP_ray_trace(&ray, &hit), 1);
    expect("hit_surface", hit.hit_surface, 1);
    expect("hit_distance", hit.hit_distance, 4);
    expect("origin z", hit.origin[2], 1);
    expect("hit_normal z", hit.hit_normal[2], 1);
    // At (1, 1) on legs of 4, p1 and p2 weigh 1/4 each and p0 takes the remaining 1/2.
    expect("weight of p0", hit.hit_barycentric[0], 0.5);
    expect("weight of p1", hit.hit_barycentric[1], 0.25);
    expect("weight of p2", hit.hit_barycentric[2], 0.25);

    // The hit record is ready to go on: straight down it meets the lower
    // triangle, up it meets nothing.
    KeLP_set_ray_direction(&hit, 0, 0, -1);
    // From z = 1 the lower triangle is 1 away, well within the limit of 10.
    expect("shadow down", KeLP_shadow_trace(&hit, 10), 1);
    KeLP_set_ray_direction(&hit, 0, 0, 1);
    // Nothing lies above z = 1, so a 1 here would mean that the ray had met the surface it starts
    // on.
    expect("shadow up", KeLP_shadow_trace(&hit, 10), 0);

    // Freed while the scene still exists, since the octree was given its address. Both rays hold
    // the octree pointer and must not be traced after this.
    KeLP_free(octree);
    std::printf("KeLP %d.%d.%d from C++: %s\n", KELP_VERSION_MAJOR,
                KELP_VERSION_MINOR, KELP_VERSION_PATCH,
                failures ? "FAILED" : "hit as expected");
    return failures ? 1 : 0;
}
