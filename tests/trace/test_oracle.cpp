// The walk against a brute-force loop over every triangle, on random scenes
// and random rays: nearest hit, shadow and multi-hit.
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>

#include "trace_fixture.h"

using namespace kelp_test;

namespace {

enum class Kind { Soup, Terrain, Flat };

struct Config {
    const char *name;
    Kind kind;
    double box[3];
    int threshold;
    int max_depth;
    unsigned seed;
};

const Config kConfigs[] = {
    {"soup_cube_auto", Kind::Soup, {10, 10, 10}, 0, 0, 11},
    {"soup_cube_t5", Kind::Soup, {10, 10, 10}, 5, 0, 12},
    {"soup_long_t20_d20", Kind::Soup, {40, 5, 3}, 20, 20, 13},
    {"soup_cube_t5_d6", Kind::Soup, {10, 10, 10}, 5, 6, 14},
    {"terrain_t8", Kind::Terrain, {10, 10, 2}, 8, 0, 15},
    {"terrain_auto_d28", Kind::Terrain, {10, 10, 2}, 0, 28, 16},
    {"flat_t6", Kind::Flat, {10, 10, 0}, 6, 0, 17},
};

HostScene build_scene(const Config &c, std::mt19937_64 &rng) {
    switch (c.kind) {
    case Kind::Soup:
        return random_soup(rng, 3000, c.box, 0.3);
    case Kind::Terrain:
        return terrain(rng, 36, c.box[0], c.box[2]);
    case Kind::Flat: {
        HostScene s = terrain(rng, 30, c.box[0], 0.0);
        return s;
    }
    }
    return {};
}

// A ray from inside the scene's box, or from outside towards it.
void random_ray(std::mt19937_64 &rng, const Config &c, bool inside, double o[3], double d[3]) {
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = -0.05 * c.box[0];
        hi[a] = c.box[a] + 0.05 * c.box[0];
    }
    if (inside) {
        for (int a = 0; a < 3; ++a) o[a] = uniform(rng, lo[a], hi[a]);
        std::normal_distribution<double> g;
        for (int a = 0; a < 3; ++a) d[a] = g(rng);
    } else {
        std::normal_distribution<double> g;
        double far = 2.0 * (c.box[0] + c.box[1] + c.box[2]);
        double n = 0;
        for (int a = 0; a < 3; ++a) {
            o[a] = g(rng);
            n += o[a] * o[a];
        }
        n = std::sqrt(n);
        for (int a = 0; a < 3; ++a) o[a] = c.box[a] * 0.5 + o[a] / n * far;
        double target[3];
        for (int a = 0; a < 3; ++a) target[a] = uniform(rng, lo[a], hi[a]);
        for (int a = 0; a < 3; ++a) d[a] = target[a] - o[a];
        if (rng() % 10 == 0)  // some miss the grid
            for (int a = 0; a < 3; ++a) d[a] = g(rng);
    }
}

void PrintTo(const Config &c, std::ostream *os) { *os << c.name; }

std::string describe(unsigned seed, int i, const double o[3], const double d[3]) {
    std::ostringstream s;
    s.precision(17);
    s << "seed " << seed << " ray " << i << " origin (" << o[0] << ", " << o[1] << ", " << o[2]
      << ") direction (" << d[0] << ", " << d[1] << ", " << d[2] << ")";
    return s.str();
}

class OracleTest : public ::testing::TestWithParam<Config> {
  protected:
    QuietStreams quiet;
};

// Disagreements allowed, each decided without any scale of the scene built
// in: a graze of an edge, an equal-distance tie, coplanar surfaces, the
// slack a leaf allows past its far wall or past max_distance.
struct Tolerance {
    const Reference &ref;
    double slack;  // the most a leaf's window reaches past its wall
    const double *o, *d;
    bool graze(int s, double t) const { return ref.grazes(s, o, d, t); }
};

TEST_P(OracleTest, NearestHitShadowAndMultiHitAgreeWithBruteForce) {
    const Config &c = GetParam();
    std::mt19937_64 rng(c.seed);
    HostScene scene = build_scene(c, rng);
    Reference ref(scene);
    OctreeOptions opt;
    opt.threshold = c.threshold;
    opt.max_depth = c.max_depth;
    opt.seed = c.seed;
    Octree *octree = make_octree(scene, opt);
    ASSERT_EQ(octree->locked, 1);
    const double slack = 2e-6 * octree->grid.cell_size;
    const double extent =
        std::max({octree->grid.extent[0], octree->grid.extent[1], octree->grid.extent[2]});

    const int rays = 1500;
    int nearest_disagree = 0, shadow_disagree = 0, multi_disagree = 0;
    for (int i = 0; i < rays; ++i) {
        double o[3], d[3];
        random_ray(rng, c, i % 2 == 0, o, d);
        double max_distance = (i % 3 == 0) ? uniform(rng, 0.0, extent) : 1e20;
        Ray ray = make_ray(octree, o, d, max_distance);
        const double *dir = ray.direction;
        const std::string where = describe(c.seed, i, o, dir);
        Tolerance tol{ref, slack, o, dir};

        // Nearest hit.
        Ray result{};
        int hit = KeLP_ray_trace(&ray, &result);
        const double eps = ray.min_distance;
        auto bf = ref.all_hits(o, dir, eps, max_distance, -1);
        bool agree = hit ? (!bf.empty() && result.hit_surface == bf.front().surface &&
                            result.hit_distance == bf.front().t)
                         : bf.empty();
        if (!agree) {
            ++nearest_disagree;
            bool explained = false;
            if (hit && !bf.empty()) {
                double tw = result.hit_distance, tb = bf.front().t;
                explained = explained || std::fabs(tw - tb) <= 1e-9 * extent ||
                            ref.coplanar(result.hit_surface, bf.front().surface) ||
                            (tw > tb && tw - tb <= slack) || tol.graze(bf.front().surface, tb) ||
                            tol.graze(result.hit_surface, tw);
            } else if (hit) {
                double tw = result.hit_distance;
                explained = explained || (tw > max_distance && tw <= max_distance + slack) ||
                            tol.graze(result.hit_surface, tw);
            } else {
                explained = explained || tol.graze(bf.front().surface, bf.front().t);
            }
            EXPECT_TRUE(explained) << "nearest hit: " << where << " walk " << hit << " surface "
                                   << result.hit_surface << " t " << result.hit_distance
                                   << "; brute force " << (bf.empty() ? -1 : bf.front().surface)
                                   << " t " << (bf.empty() ? 0.0 : bf.front().t);
        } else if (hit) {
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ(result.origin[a], o[a] + result.hit_distance * dir[a]) << where;
        }

        // Shadow, to a random distance along the same ray.
        double distance = uniform(rng, 0.0, extent);
        Ray shadow = make_ray(octree, o, d);
        int blocked = KeLP_shadow_trace(&shadow, distance);
        auto bf_shadow = ref.all_hits(o, dir, eps, distance, -1);
        if (blocked != (bf_shadow.empty() ? 0 : 1)) {
            ++shadow_disagree;
            bool explained = false;
            if (blocked) {
                for (const auto &h : ref.all_hits(o, dir, eps, distance + slack, -1))
                    explained = explained || h.t > distance || tol.graze(h.surface, h.t);
            } else {
                bool all_graze = true;
                for (const auto &h : bf_shadow) all_graze = all_graze && tol.graze(h.surface, h.t);
                explained = explained || all_graze;
            }
            EXPECT_TRUE(explained)
                << "shadow: " << where << " distance " << distance << " walk " << blocked;
        }
        EXPECT_EQ(shadow.hits, blocked);

        // Multi-hit with a classify that lets everything pass: every crossing once, in order.
        Ray multi = make_ray(octree, o, d, max_distance);
        std::vector<Ray> slots(64);
        int count = KeLP_multiray_trace(&multi, slots.data(), 64, [](Ray *) { return 1; });
        EXPECT_EQ(multi.hits, count);
        auto bf_all = ref.all_hits(o, dir, eps, max_distance, -1);
        if (bf_all.size() < 64) {
            std::vector<int> walked, wanted;
            for (int k = 0; k < count; ++k) {
                walked.push_back(slots[k].hit_surface);
                if (k > 0) {
                    EXPECT_GE(slots[k].hit_distance, slots[k - 1].hit_distance - slack) << where;
                }
                EXPECT_EQ(slots[k].hits, 0);
            }
            for (const auto &h : bf_all) wanted.push_back(h.surface);
            std::vector<int> a = walked, b = wanted;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            if (a != b) {
                ++multi_disagree;
                // Every surface found by one side only must be a graze or lie in the slack.
                std::vector<int> only;
                std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(),
                                              std::back_inserter(only));
                bool explained = true;
                {
                    for (int s : only) {
                        double t;
                        bool near_end = ref.meets(s, o, dir, max_distance, max_distance + slack, t);
                        bool grazes =
                            ref.meets(s, o, dir, eps, max_distance + slack, t) && tol.graze(s, t);
                        explained = explained && (near_end || grazes);
                    }
                }
                EXPECT_TRUE(explained) << "multi-hit: " << where << " walk found " << a.size()
                                       << " surfaces, brute force " << b.size();
            }
        }
    }
    // At least 99.9% of rays agree exactly.
    EXPECT_LE(nearest_disagree, rays / 1000) << "nearest-hit disagreements";
    EXPECT_LE(shadow_disagree, rays / 1000) << "shadow disagreements";
    EXPECT_LE(multi_disagree, rays / 1000) << "multi-hit disagreements";
    KeLP_free(octree);
}

// Rays from far away, nearly parallel to an axis: components of 1e-9 to
// 1e-6 carry such a ray across many cells before it reaches the scene, and
// the walk must follow it there. The nearest hit and the shadow answer
// against brute force, grazes and ties apart.
TEST(FarRays, NearlyAxisParallelRaysFromFarAwayAgreeWithBruteForce) {
    QuietStreams quiet;
    std::mt19937_64 rng(21);
    const double box[3] = {10, 10, 10};
    HostScene scene = random_soup(rng, 2000, box, 0.8);
    Reference ref(scene);
    Octree *octree = make_octree(scene, {.threshold = 6, .seed = 21});
    int disagree = 0, hits = 0;
    for (int i = 0; i < 3000; ++i) {
        const int axis = i % 3;
        const double sign = (i / 3) % 2 ? 1.0 : -1.0;
        const double far = std::pow(10.0, uniform(rng, 3, 7));
        double target[3], o[3], d[3];
        for (int a = 0; a < 3; ++a) target[a] = uniform(rng, 0, box[a]);
        for (int a = 0; a < 3; ++a) {
            d[a] = a == axis ? -sign : (rng() % 2 ? 1 : -1) * std::pow(10.0, uniform(rng, -9, -6));
            o[a] = target[a] - far * d[a];
        }
        Ray ray = make_ray(octree, o, d);
        const double *dir = ray.direction;
        Ray result{};
        int hit = KeLP_ray_trace(&ray, &result);
        auto bf = ref.all_hits(o, dir, ray.min_distance, 1e20, -1);
        hits += !bf.empty();
        bool agree = hit ? !bf.empty() && result.hit_surface == bf.front().surface : bf.empty();
        if (!agree) {
            auto graze = [&](int surface, double t) { return ref.grazes(surface, o, dir, t); };
            bool explained =
                (hit && graze(result.hit_surface, result.hit_distance)) ||
                (!bf.empty() && graze(bf.front().surface, bf.front().t)) ||
                (hit && !bf.empty() && std::fabs(result.hit_distance - bf.front().t) <= 1e-9 * far);
            EXPECT_TRUE(explained)
                << describe(21, i, o, dir) << " walk " << hit << " surface " << result.hit_surface
                << "; brute force " << (bf.empty() ? -1 : bf.front().surface);
            ++disagree;
        }
        Ray shadow = make_ray(octree, o, d);
        EXPECT_EQ(KeLP_shadow_trace(&shadow, 1e20) != 0, hit != 0) << describe(21, i, o, dir);
    }
    EXPECT_GT(hits, 1000) << "the rays should mostly meet the soup";
    EXPECT_LE(disagree, 3);
    KeLP_free(octree);
}

// A scene far from the coordinate origin answers as brute force does, as
// the same scene near 0 does: the walk and the leaf windows keep their
// precision relative to the grid, not to the origin of coordinates, and the
// split of a small node far from 0 allows for its rounded centre (from 1e13
// on, 1e7 times this scene's size, its leaves lost hits without that).
TEST(FarRays, SceneFarFromTheOriginAgreesWithBruteForce) {
    QuietStreams quiet;
    for (double offset : {0.0, 1e4, 1e7, 3e8, 1e11, 1e13, 1e14}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        std::mt19937_64 rng(33);
        const double box[3] = {1.46, 1.2, 0.9};
        HostScene scene = random_soup(rng, 10000, box, 0.02);
        for (Triangle &t : scene.triangles)
            for (Point &p : t)
                for (double &c : p) c += offset;
        Reference ref(scene);
        Octree *octree = make_octree(scene, {.threshold = 6, .seed = 33});
        int compared = 0, disagree = 0;
        for (int i = 0; i < 3000; ++i) {
            double o[3], d[3], target[3];
            for (int a = 0; a < 3; ++a) {
                o[a] = offset + uniform(rng, -0.2, box[a] + 0.2);
                target[a] = offset + uniform(rng, 0, box[a]);
                d[a] = uniform(rng, -1, 1);
            }
            if (i % 2) {  // from outside, at the scene
                const double far = std::pow(10.0, uniform(rng, 0, 3));
                for (int a = 0; a < 3; ++a) o[a] = target[a] - far * d[a];
            }
            if (i % 5 == 0) d[i % 3] *= 1e-5;  // nearly in a plane of the grid
            Ray ray = make_ray(octree, o, d);
            Ray result{};
            int hit = KeLP_ray_trace(&ray, &result);
            auto bf = ref.all_hits(o, ray.direction, ray.min_distance, 1e20, -1);
            ++compared;
            if (hit != !bf.empty() || (hit && result.hit_surface != bf.front().surface)) {
                auto graze = [&](int surface, double t) {
                    return ref.grazes(surface, o, ray.direction, t);
                };
                bool explained =
                    (hit && graze(result.hit_surface, result.hit_distance)) ||
                    (!bf.empty() && graze(bf.front().surface, bf.front().t)) ||
                    (hit && !bf.empty() && std::fabs(result.hit_distance - bf.front().t) <= 1e-9);
                if (!explained) {
                    ++disagree;
                    ADD_FAILURE() << describe(33, i, o, ray.direction) << " walk " << hit
                                  << " surface " << result.hit_surface << " t "
                                  << result.hit_distance << "; brute force "
                                  << (bf.empty() ? -1 : bf.front().surface) << " t "
                                  << (bf.empty() ? 0.0 : bf.front().t);
                    if (disagree > 5) break;
                }
            }
        }
        EXPECT_GT(compared, 1000);
        KeLP_free(octree);
    }
}

// Rays that start exactly on a face or an edge of the grid, aimed into it,
// in scenes small against their distance from 0: the face (the grid's corner
// plus its extent) and the wall the origin's cell puts there are rounded
// apart by many millionths of a cell, and such a ray must enter anyway.
// Until the entry allowed for that rounding, rays from an edge missed.
TEST(FarRays, RaysFromTheFacesOfAGridFarFromTheOriginEnterIt) {
    QuietStreams quiet;
    for (double offset : {0.0, 1e7, 3e8}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        std::mt19937_64 rng(44);
        const double side = 4.5e-5;
        const double box[3] = {side, side, side * 0.5};
        HostScene scene = random_soup(rng, 1000, box, side * 0.1);
        for (Triangle &t : scene.triangles)
            for (Point &p : t)
                for (double &c : p) c += offset;
        Reference ref(scene);
        Octree *octree = make_octree(scene, {.seed = 44});
        double grid[6];
        KeLP_get_bounding_box(grid, octree);
        int hits = 0, disagree = 0;
        for (int i = 0; i < 2000 && disagree <= 5; ++i) {
            const int axis = i % 3;
            double o[3], d[3];
            for (int a = 0; a < 3; ++a) {
                o[a] = grid[a] + uniform(rng, 0, 1) * grid[3 + a];
                d[a] = uniform(rng, -1, 1);
            }
            // On an edge of the grid half of the time: two faces at once.
            for (int a : {axis, i % 2 ? (axis + 1) % 3 : axis}) {
                const bool up = ((i / 3) >> a) % 2 != 0;
                o[a] = up ? grid[a] + grid[3 + a] : grid[a];
                d[a] = up ? -uniform(rng, 0.2, 1) : uniform(rng, 0.2, 1);
            }
            Ray ray = make_ray(octree, o, d);
            Ray result{};
            const int hit = KeLP_ray_trace(&ray, &result);
            auto bf = ref.all_hits(o, ray.direction, ray.min_distance, 1e20, -1);
            hits += hit;
            Ray shadow = make_ray(octree, o, d);
            const int shadowed = KeLP_shadow_trace(&shadow, 1e20);
            if (hit != !bf.empty() || shadowed != !bf.empty() ||
                (hit && result.hit_surface != bf.front().surface &&
                 std::fabs(result.hit_distance - bf.front().t) > 1e-9 * side)) {
                ++disagree;
                ADD_FAILURE() << describe(44, i, o, ray.direction) << " walk " << hit << " shadow "
                              << shadowed << " surface " << result.hit_surface << "; brute force "
                              << (bf.empty() ? -1 : bf.front().surface);
            }
        }
        EXPECT_GT(hits, 200) << "the rays should often meet the soup";
        KeLP_free(octree);
    }
}

// Rays of the random part of the test below that rounding once left
// outside the grid: each enters the grid of its seed right on the edge where
// the two named faces meet, and meets `surface` first, at `distance`.
struct EdgeRay {
    const char *edge;
    unsigned seed;
    double origin[3], direction[3];
    int surface;
    double distance;
};
const EdgeRay kRaysOnceLostAtAnEdge[] = {
    {"x low, z low",
     1,
     {-0x1.09748af32adc9p-2, 0x1.bc47dd3308541p+0, -0x1.cb2757acb0d66p-3},
     {0x1.c9099120b2fd6p-2, -0x1.a1fd2378af701p-1, 0x1.774763064bf94p-2},
     609,
     0x1.b12a52807d2cap+0},
    {"x low, y low",
     2,
     {-0x1.29495e6db5dedp-1, -0x1.112aecf794143p-2, -0x1.239c3b0f50bf3p-2},
     {0x1.72410d4a9f803p-1, 0x1.30331867f898bp-2, 0x1.3f40650a361ap-1},
     1545,
     0x1.04050f1a97871p+0},
    {"y low, z low",
     3,
     {-0x1.1203354062e91p-1, -0x1.15cecb9811c6ap-1, -0x1.c6b21a08e18d4p-3},
     {0x1.640a10edcfacp-1, 0x1.5a91fd3442d1ap-1, 0x1.ee45a13bbf9cap-3},
     511,
     0x1.523d7e3eb2f28p+0},
    {"x high, y low",
     4,
     {0x1.f9aeafacb9bf6p+0, -0x1.e5e6150d2d773p-3, 0x1.ba9c009347aaep-1},
     {-0x1.bd73351f90ffp-1, 0x1.7ed59396cf6d8p-2, -0x1.491b3a7c5309dp-2},
     462,
     0x1.78c0f577d3462p+0},
    {"y low, z high",
     4,
     {0x1.bf0373bf616f7p-1, -0x1.a357b0463eeadp-3, 0x1.1a03786dcb9a4p+1},
     {-0x1.11d5fc7a770d2p-2, 0x1.c36635108f127p-3, -0x1.e045f3e1f7d75p-1},
     1491,
     0x1.bf454c36fa40bp+0},
    {"y high, z low",
     4,
     {0x1.1ed6a5a92bd7cp+0, 0x1.0c131b0a1b0eap+1, -0x1.a28f8d857b3a6p-3},
     {-0x1.91415e6e0ecf1p-2, -0x1.c556395f300ebp-1, 0x1.ffe914a0e8245p-3},
     1098,
     0x1.fb5654bc77f25p+0},
    {"x low, y low",
     5,
     {-0x1.1518d41d715e6p-1, -0x1.0320a025d4286p-2, 0x1.a69a9867b6d7cp+0},
     {0x1.5b38c56a0397p-1, 0x1.210218ac039a7p-2, -0x1.5b6b22d8a3f81p-1},
     1217,
     0x1.2d2748a81d7e9p+0},
    {"x low, z low",
     6,
     {-0x1.be01ccdde78e1p-2, 0x1.15f89996fdc9ep-1, -0x1.0e4aa31406c84p-2},
     {0x1.bc58a8e20ce62p-1, 0x1.d64c10880b705p-4, 0x1.eef3c1b73f19dp-2},
     1397,
     0x1.d5265ce4420fdp-1},
    {"y high, z low",
     7,
     {0x1.0587db584309bp-1, 0x1.1c0029543f2dap+1, -0x1.ae5c4039d03a3p-3},
     {-0x1.c99b917e04f9bp-8, -0x1.f1ea6f8fbfa59p-1, 0x1.dcd768d073e7fp-3},
     980,
     0x1.1564d3f14c07p+1},
    {"x high, y low",
     8,
     {0x1.18dd99cbbfa22p+1, -0x1.e3e38c05a29f8p-3, 0x1.2787007b3b4a5p+0},
     {-0x1.d866de54b476p-1, 0x1.0f6cfaec55f17p-2, -0x1.1ecaf75e3b6eep-2},
     1651,
     0x1.4b57317839236p+0},
};

// How many faces of the grid the point where the ray enters it lies on:
// 2 on an edge.
int faces_at_entry(const Octree *o, const double origin[3], const double d[3]) {
    double t_enter = -HUGE_VAL;
    for (int a = 0; a < 3; ++a) {
        double lo = o->grid.origin[a], hi = lo + o->grid.extent[a];
        t_enter = std::max(t_enter, std::min((lo - origin[a]) / d[a], (hi - origin[a]) / d[a]));
    }
    int faces = 0;
    for (int a = 0; a < 3; ++a) {
        double lo = o->grid.origin[a], hi = lo + o->grid.extent[a];
        double p = origin[a] + t_enter * d[a], near = 1e-9 * o->grid.extent[a];
        faces += std::fabs(p - lo) <= near || std::fabs(p - hi) <= near;
    }
    return faces;
}

// Rays from outside aimed at the grid's edges, on into its interior: the
// face they enter by and the wall counted from their origin's cell meet at
// the edge, and rounding must not leave them outside the grid.
TEST(GridEdges, RaysEnteringAtAnEdgeAreNotLost) {
    QuietStreams quiet;
    std::mt19937_64 rng(3);
    double box[3] = {1, 1, 1};
    HostScene scene = random_soup(rng, 2000, box, 0.05);
    Reference ref(scene);
    // The cases were captured where rand is glibc's, which places the
    // grid's margins; under another C runtime the grid moves and they are
    // ordinary rays, still with the same first hit.
    std::srand(1);
    const bool captured_grid = std::rand() == 1804289383;
    for (int i = 0; i < static_cast<int>(std::size(kRaysOnceLostAtAnEdge)); ++i) {
        const EdgeRay &c = kRaysOnceLostAtAnEdge[i];
        SCOPED_TRACE(describe(c.seed, i, c.origin, c.direction) + ", edge " + c.edge);
        Octree *o = make_octree(scene, {.threshold = 8, .seed = c.seed});
        if (captured_grid) {
            EXPECT_EQ(faces_at_entry(o, c.origin, c.direction), 2) << "the ray misses the edge";
        }
        Ray ray = make_ray(o, c.origin, c.direction);
        Ray result{};
        EXPECT_EQ(KeLP_ray_trace(&ray, &result), 1);
        EXPECT_EQ(result.hit_surface, c.surface);
        EXPECT_DOUBLE_EQ(result.hit_distance, c.distance);
        KeLP_free(o);
    }
    // Many more at random: none may be lost.
    int lost = 0, rays = 0;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        Octree *o = make_octree(scene, {.threshold = 8, .seed = seed});
        for (int i = 0; i < 6000; ++i) {
            // An edge runs along one axis; on the other two it lies on a face.
            int along = static_cast<int>(rng() % 3);
            double edge[3];
            for (int a = 0; a < 3; ++a) {
                double lo = o->grid.origin[a], hi = lo + o->grid.extent[a];
                edge[a] = a == along ? uniform(rng, lo, hi) : (rng() % 2 ? lo : hi);
            }
            double target[3], d[3], origin[3];
            for (int a = 0; a < 3; ++a) target[a] = uniform(rng, 0.2, 0.8);
            for (int a = 0; a < 3; ++a) d[a] = target[a] - edge[a];
            double back = uniform(rng, 0.5, 3);
            for (int a = 0; a < 3; ++a) origin[a] = edge[a] - back * d[a];
            Ray ray = make_ray(o, origin, d);
            Ray result{};
            int hit = KeLP_ray_trace(&ray, &result);
            auto bf = ref.all_hits(origin, ray.direction, ray.min_distance, 1e20, -1);
            ++rays;
            if (!hit && !bf.empty() &&
                std::fabs(ref.min_weight(bf.front().surface, origin, ray.direction, bf.front().t)) >
                    1e-5)
                ++lost;
        }
        KeLP_free(o);
    }
    EXPECT_EQ(lost, 0) << "of " << rays << " rays";
}

INSTANTIATE_TEST_SUITE_P(Scenes, OracleTest, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
