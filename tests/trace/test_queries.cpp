// The trace calls on small scenes whose answers are known exactly.
#include <cfloat>
#include <array>
#include <set>
#include <cstring>
#include <string>

#include "octree/node.h"
#include "scene/surface_record.h"
#include "trace_fixture.h"

using namespace kelp_test;

namespace {

const double kUp[3] = {0, 0, 1}, kDown[3] = {0, 0, -1};

// Unit right triangles (0,0,z), (1,0,z), (0,1,z), one per height given.
HostScene stacked(std::initializer_list<double> heights) {
    HostScene s;
    for (double z : heights) {
        double a[3] = {0, 0, z}, b[3] = {1, 0, z}, c[3] = {0, 1, z};
        s.add(a, b, c);
    }
    return s;
}

class Queries : public ::testing::Test {
  protected:
    QuietStreams quiet;
};

TEST_F(Queries, ResultRecordAfterAHitAndAfterAMiss) {
    HostScene scene = stacked({0, 1, 2});
    Octree *o = make_octree(scene, {.threshold = 100});
    double origin[3] = {0.2, 0.2, -1};
    Ray ray = make_ray(o, origin, kUp);
    Ray result{};
    result.cell_state = 7;
    ASSERT_EQ(KeLP_ray_trace(&ray, &result), 1);
    EXPECT_EQ(ray.hits, 1);
    EXPECT_EQ(result.hit_surface, 0);
    EXPECT_EQ(result.ignored_surface, 0);
    EXPECT_DOUBLE_EQ(result.hit_distance, 1.0);
    EXPECT_DOUBLE_EQ(result.origin[0], 0.2);
    EXPECT_DOUBLE_EQ(result.origin[1], 0.2);
    EXPECT_DOUBLE_EQ(result.origin[2], 0.0);
    EXPECT_NEAR(result.hit_barycentric[0], 0.6, 1e-12);
    EXPECT_NEAR(result.hit_barycentric[1], 0.2, 1e-12);
    EXPECT_NEAR(result.hit_barycentric[2], 0.2, 1e-12);
    EXPECT_EQ(result.hit_normal[2], 1.0);
    EXPECT_EQ(result.min_distance, 1e-10);
    EXPECT_EQ(result.max_distance, 1e20);
    EXPECT_EQ(result.cell_state, -1);
    EXPECT_EQ(result.octree, o);
    EXPECT_EQ(ray.min_distance, o->grid.epsilon);

    // Traced onward from the hit, the result does not find its own surface.
    KeLP_set_ray_direction(&result, 0, 0, 1);
    Ray next{};
    ASSERT_EQ(KeLP_ray_trace(&result, &next), 1);
    EXPECT_EQ(next.hit_surface, 1);
    EXPECT_DOUBLE_EQ(next.hit_distance, 1.0);

    // A miss resets the record but leaves its origin alone.
    double beside[3] = {0.9, 0.9, -1};
    Ray miss = make_ray(o, beside, kUp);
    Ray after = next;
    after.origin[0] = 42;
    EXPECT_EQ(KeLP_ray_trace(&miss, &after), 0);
    EXPECT_EQ(miss.hits, 0);
    EXPECT_EQ(after.hit_surface, 0);
    EXPECT_EQ(after.ignored_surface, 0);
    EXPECT_EQ(after.origin[0], 42);
    EXPECT_EQ(after.cell_state, -1);
    EXPECT_EQ(after.max_distance, 1e20);
    KeLP_free(o);
}

TEST_F(Queries, IgnoredSurfaceAndRayStartingOnASurface) {
    HostScene scene = stacked({0, 1, 2});
    Octree *o = make_octree(scene, {.threshold = 100});
    Ray result{};
    double below[3] = {0.2, 0.2, -1};
    Ray ray = make_ray(o, below, kUp, 1e20, 0);
    ASSERT_EQ(KeLP_ray_trace(&ray, &result), 1);
    EXPECT_EQ(result.hit_surface, 1);

    // On surface 0, inside the grid: its distance 0 lies below min_distance.
    double on[3] = {0.2, 0.2, 0};
    Ray start = make_ray(o, on, kUp);
    ASSERT_EQ(KeLP_ray_trace(&start, &result), 1);
    EXPECT_EQ(result.hit_surface, 1);
    KeLP_free(o);
}

TEST_F(Queries, MaxDistanceStopsAtTheFirstLeafBeyondIt) {
    HostScene scene = stacked({0, 1, 2});
    Octree *o = make_octree(scene, {.threshold = 100});
    double below[3] = {0.2, 0.2, -1};
    struct Case {
        double max_distance;
        int hit;
    } cases[] = {{0.5, 0}, {0.999, 0}, {1.0, 1}, {5, 1}};
    for (const Case &c : cases) {
        Ray ray = make_ray(o, below, kUp, c.max_distance);
        Ray result{};
        EXPECT_EQ(KeLP_ray_trace(&ray, &result), c.hit) << c.max_distance;
        Ray shadow = make_ray(o, below, kUp);
        EXPECT_EQ(KeLP_shadow_trace(&shadow, c.max_distance), c.hit) << c.max_distance;
    }
    KeLP_free(o);
}

struct FilterLog {
    static int calls[8];
    static int reject;
    static int filter(int s, void *) {
        ++calls[s];
        return s != reject;
    }
};
int FilterLog::calls[8];
int FilterLog::reject = -1;

// Three planes close together in one leaf: list order 0, 1, 2; seen from
// above, 2 is nearest and 0 farthest.
HostScene close_planes() { return stacked({0.20, 0.22, 0.25}); }

TEST_F(Queries, SurfaceFilterIsAskedEveryTimeAndNullResultStopsAtTheFirstAccepted) {
    HostScene scene = close_planes();
    std::memset(FilterLog::calls, 0, sizeof FilterLog::calls);
    FilterLog::reject = -1;
    Octree *o = make_octree(scene, {.threshold = 100, .filter = &FilterLog::filter});
    double above[3] = {0.1, 0.1, 1};
    Ray ray = make_ray(o, above, kDown);
    Ray result{};
    ASSERT_EQ(KeLP_ray_trace(&ray, &result), 1);
    EXPECT_EQ(result.hit_surface, 2);
    EXPECT_EQ(FilterLog::calls[0], 1);
    EXPECT_EQ(FilterLog::calls[1], 1);
    EXPECT_EQ(FilterLog::calls[2], 1);

    // Without a result record, the first accepted surface in list order
    // answers: surface 0, and 1 and 2 are never looked at.
    std::memset(FilterLog::calls, 0, sizeof FilterLog::calls);
    Ray quick = make_ray(o, above, kDown);
    EXPECT_EQ(KeLP_ray_trace(&quick, nullptr), 1);
    EXPECT_EQ(quick.hits, 1);
    EXPECT_EQ(FilterLog::calls[0], 1);
    EXPECT_EQ(FilterLog::calls[1], 0);
    EXPECT_EQ(FilterLog::calls[2], 0);

    // A rejected surface is seen through.
    FilterLog::reject = 2;
    Ray filtered = make_ray(o, above, kDown);
    ASSERT_EQ(KeLP_ray_trace(&filtered, &result), 1);
    EXPECT_EQ(result.hit_surface, 1);
    FilterLog::reject = -1;
    KeLP_free(o);
}

TEST_F(Queries, EqualDistancesGoToTheLaterSurface) {
    HostScene scene = stacked({0.5, 0.5});
    Octree *o = make_octree(scene, {.threshold = 100});
    double above[3] = {0.1, 0.1, 1};
    Ray ray = make_ray(o, above, kDown);
    Ray result{};
    ASSERT_EQ(KeLP_ray_trace(&ray, &result), 1);
    EXPECT_EQ(result.hit_surface, 1);
    KeLP_free(o);
}

TEST_F(Queries, EdgeToleranceParallelRaysAndBackFaces) {
    HostScene scene = stacked({0, 1});
    Octree *o = make_octree(scene, {.threshold = 100});
    struct Case {
        const char *what;
        double origin[3], direction[3];
        int hit;
    } cases[] = {
        {"weight -5e-7 accepted", {-5e-7, 0.3, 0.5}, {0, 0, -1}, 1},
        {"weight -1e-5 rejected", {-1e-5, 0.3, 0.5}, {0, 0, -1}, 0},
        {"in the plane: denominator 0", {-0.5, 0.2, 0}, {1, 0, 0}, 0},
        {"from behind", {0.2, 0.2, 0.5}, {0, 0, -1}, 1},
        {"from the front", {0.2, 0.2, 0.5}, {0, 0, 1}, 1},
        {"outside, pointing away", {0.2, 0.2, 5}, {0, 0, 1}, 0},
        {"outside, passing beside", {5, 0.2, 0.5}, {0, 0, 1}, 0},
        {"outside, entering", {0.2, 0.2, 5}, {0, 0, -1}, 1},
    };
    for (const Case &c : cases) {
        Ray ray = make_ray(o, c.origin, c.direction);
        Ray result{};
        EXPECT_EQ(KeLP_ray_trace(&ray, &result), c.hit) << c.what;
    }
    KeLP_free(o);
}

TEST_F(Queries, RaysThatCannotReachTheGridBuildNothing) {
    HostScene scene = stacked({0, 1});
    Octree *o = make_octree(scene, {.threshold = 100});
    double away[3] = {0.2, 0.2, 5};
    Ray ray = make_ray(o, away, kUp);
    EXPECT_EQ(KeLP_ray_trace(&ray, nullptr), 0);
    EXPECT_EQ(ray.cell_state, 0);
    void ****top = kelp::top_cell_table(o);
    for (int x = 0; x < o->grid.cells[0]; ++x)
        for (int y = 0; y < o->grid.cells[1]; ++y)
            for (int z = 0; z < o->grid.cells[2]; ++z)
                EXPECT_TRUE(kelp::is_not_built(top[x][y][z]));
    KeLP_free(o);
}

TEST_F(Queries, OriginCacheIsReusedUntilReset) {
    HostScene scene = stacked({0, 1});
    Octree *o = make_octree(scene, {.threshold = 100});
    double inside[3] = {0.2, 0.2, 0.5};
    Ray ray = make_ray(o, inside, kUp);
    ASSERT_EQ(KeLP_ray_trace(&ray, nullptr), 1);
    EXPECT_EQ(ray.cell_state, 1);
    // The same ray again answers the same from its cache.
    EXPECT_EQ(KeLP_ray_trace(&ray, nullptr), 1);
    // A cache that says "past the grid's top" is believed.
    ray.cell_state = 0;
    ray.cell[2] = o->grid.cells[2] + 3;
    EXPECT_EQ(KeLP_ray_trace(&ray, nullptr), 0);
    // Reset, the origin is located again.
    ray.cell_state = -1;
    EXPECT_EQ(KeLP_ray_trace(&ray, nullptr), 1);
    KeLP_free(o);
}

TEST_F(Queries, UnlockedOctreeCountsNothing) {
    HostScene scene = stacked({0, 1});
    Octree *o = make_octree(scene, {.threshold = 100});
    double below[3] = {0.2, 0.2, -1};
    Ray ray = make_ray(o, below, kUp);
    ray.hits = 5;
    KeLP_unlock_octree(o);
    uint32_t counter = o->trace.ray_counter;
    EXPECT_EQ(KeLP_ray_trace(&ray, nullptr), 0);
    EXPECT_EQ(KeLP_shadow_trace(&ray, 10), 0);
    Ray slots[2];
    EXPECT_EQ(KeLP_multiray_trace(&ray, slots, 2, [](Ray *) { return 1; }), 0);
    double a[3] = {0, 0, 0}, b[3] = {1, 1, 1};
    EXPECT_EQ(KeLP_visibility(a, 0, b, 0, o), 0);
    EXPECT_EQ(o->trace.ray_counter, counter);
    EXPECT_EQ(ray.hits, 5);
    EXPECT_EQ(ray.min_distance, o->grid.epsilon);
    KeLP_free(o);
}

TEST_F(Queries, RayCounterWrapsPastZero) {
    HostScene scene = stacked({0, 1});
    Octree *o = make_octree(scene, {.threshold = 100});
    o->trace.ray_counter = 0xFFFFFFFFu;  // 2^32 - 1 rays traced
    double below[3] = {0.2, 0.2, -1};
    Ray ray = make_ray(o, below, kUp);
    EXPECT_EQ(KeLP_ray_trace(&ray, nullptr), 1);
    // 0 would read as "never entered" in a memblock's stamp.
    EXPECT_EQ(o->trace.ray_counter, 1u);
    KeLP_free(o);
}

TEST_F(Queries, MemoryCheckRunsOnEveryThousandthRay) {
    HostScene scene;
    std::mt19937_64 rng(5);
    double box[3] = {10, 10, 10};
    scene = random_soup(rng, 60000, box, 0.05);
    Octree *o = make_octree(scene, {.threshold = 20, .size_limit = 5000001});
    ASSERT_EQ(o->params.size_limit, 5000001);
    // Records for every surface: the record arena passes 5 MB.
    for (int s = 0; s < 60000; ++s) kelp::get_surface_record(s, o);
    ASSERT_GT(o->record_arena->total_bytes, 5000000);
    o->trace.ray_counter = 998;
    double origin[3] = {-1, -1, -1};
    Ray ray = make_ray(o, origin, kUp);
    KeLP_shadow_trace(&ray, 1);
    EXPECT_EQ(o->trace.ray_counter, 999u);
    EXPECT_GT(o->record_arena->total_bytes, 5000000);
    KeLP_shadow_trace(&ray, 1);
    EXPECT_EQ(o->trace.ray_counter, 1000u);
    EXPECT_EQ(o->record_arena->total_bytes, 16);
    void **slots = nullptr;
    ASSERT_GT(KeLP_get_bloc(0, &slots, o), 0);
    EXPECT_EQ(slots[0], nullptr);
    KeLP_free(o);
}

TEST_F(Queries, Visibility) {
    HostScene scene = stacked({0, 1});
    Octree *o = make_octree(scene, {.threshold = 100});
    double p[3] = {0.2, 0.2, 0.5};
    const uint32_t counter = o->trace.ray_counter;
    EXPECT_EQ(KeLP_visibility(p, 0, p, 0, o), 0);
    EXPECT_EQ(o->trace.ray_counter, counter);

    struct Case {
        const char *what;
        double from[3], to[3];
        int hidden;
    } cases[] = {
        {"surface 0 between the points counts", {0.2, 0.2, -0.5}, {0.2, 0.2, 0.5}, 1},
        {"surface 1 between the points", {0.2, 0.2, 0.5}, {0.2, 0.2, 1.5}, 1},
        {"a surface through `to` counts", {0.2, 0.2, 0.5}, {0.2, 0.2, 1.0}, 1},
        {"a surface through `from` does not", {0.2, 0.2, 1.0}, {0.2, 0.2, 0.5}, 0},
        {"nothing between", {0.2, 0.2, 0.2}, {0.2, 0.2, 0.8}, 0},
        {"beside the triangles", {0.9, 0.9, -0.5}, {0.9, 0.9, 1.5}, 0},
    };
    for (Case &c : cases) EXPECT_EQ(KeLP_visibility(c.from, 0, c.to, 0, o), c.hidden) << c.what;
    EXPECT_EQ(o->trace.ray_counter, counter + 6);

    // A shadow trace leaves the hit fields alone.
    double below[3] = {0.2, 0.2, -1};
    Ray ray = make_ray(o, below, kUp);
    ray.hit_distance = 123;
    ray.hit_surface = 77;
    EXPECT_EQ(KeLP_shadow_trace(&ray, 10), 1);
    EXPECT_EQ(ray.hits, 1);
    EXPECT_EQ(ray.hit_distance, 123);
    EXPECT_EQ(ray.hit_surface, 77);
    EXPECT_EQ(KeLP_shadow_trace(&ray, 0.5), 0);
    EXPECT_EQ(ray.hits, 0);
    KeLP_free(o);
}

// Multi-hit on the three close planes, seen from above.
struct Verdicts {
    static int by_surface[3];
    static int calls;
    static int classify(Ray *hit) {
        ++calls;
        return by_surface[hit->hit_surface];
    }
};
int Verdicts::by_surface[3];
int Verdicts::calls;

TEST_F(Queries, MultiHitVerdictsAndInsertionOrder) {
    HostScene scene = close_planes();
    Octree *o = make_octree(scene, {.threshold = 100});
    double above[3] = {0.1, 0.1, 1};
    struct Case {
        const char *what;
        int verdicts[3];
        int n;
        int result;
        int surfaces[3];  // expected hit_surface of the first slots
        int stops[3];     // expected hits of those slots
    } cases[] = {
        {"all stop", {0, 0, 0}, 3, 1, {2, 1, 0}, {1, 1, 1}},
        {"all pass", {1, 1, 1}, 3, 3, {2, 1, 0}, {0, 0, 0}},
        {"all ignored", {2, 2, 2}, 3, 0, {-1, -1, -1}, {0, 0, 0}},
        {"one slot", {1, 1, 1}, 1, 1, {2, -9, -9}, {0, 0, 0}},
        {"stop found before a nearer pass", {0, 2, 1}, 3, 2, {2, 0, -1}, {0, 1, 0}},
        {"pass found before a nearer stop", {1, 2, 0}, 3, 1, {2, 0, -1}, {1, 0, 0}},
    };
    for (const Case &c : cases) {
        std::memcpy(Verdicts::by_surface, c.verdicts, sizeof c.verdicts);
        Ray ray = make_ray(o, above, kDown);
        Ray slots[3];
        for (Ray &s : slots) s.hit_surface = 99;
        int count = KeLP_multiray_trace(&ray, slots, c.n, &Verdicts::classify);
        EXPECT_EQ(count, c.result) << c.what;
        EXPECT_EQ(ray.hits, c.result) << c.what;
        for (int k = 0; k < c.n; ++k) {
            EXPECT_EQ(slots[k].hit_surface, c.surfaces[k]) << c.what << " slot " << k;
            if (slots[k].hit_surface < 0) continue;
            EXPECT_EQ(slots[k].hits, c.stops[k]) << c.what << " slot " << k;
            EXPECT_EQ(slots[k].ignored_surface, slots[k].hit_surface);
            EXPECT_EQ(slots[k].octree, o);
            EXPECT_EQ(slots[k].cell_state, -1);
            EXPECT_NEAR(slots[k].origin[2], scene.triangles[slots[k].hit_surface][0][2], 1e-12);
        }
    }
    KeLP_free(o);
}

TEST_F(Queries, MultiHitEqualDistancesPutTheLaterFirst) {
    HostScene scene = stacked({0.5, 0.5});
    Octree *o = make_octree(scene, {.threshold = 100});
    double above[3] = {0.1, 0.1, 1};
    Ray ray = make_ray(o, above, kDown);
    Ray slots[2];
    ASSERT_EQ(KeLP_multiray_trace(&ray, slots, 2, [](Ray *) { return 1; }), 2);
    EXPECT_EQ(slots[0].hit_surface, 1);
    EXPECT_EQ(slots[1].hit_surface, 0);
    KeLP_free(o);
}

// A plane a hair beyond the wall between two leaves lies in both leaves'
// windows; the crossing must be reported, and offered to classify, once.
TEST_F(Queries, MultiHitOnALeafWallCountsOnce) {
    auto scene_with_wall_at = [](double x) {
        HostScene s;
        double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
        double d[3] = {1, 1, 1}, e[3] = {0, 1, 1}, f[3] = {1, 0, 1};
        double g[3] = {x, 0.3, 0.3}, h[3] = {x, 0.6, 0.3}, i[3] = {x, 0.3, 0.6};
        s.add(a, b, c);
        s.add(d, e, f);
        s.add(g, h, i);
        return s;
    };
    HostScene probe = scene_with_wall_at(0.25);
    Octree *first = make_octree(probe, {.threshold = 100, .seed = 3});
    double wall =
        first->grid.origin[0] + 0.5 * first->grid.cell_size + 1e-13 * first->grid.cell_size;
    KeLP_free(first);

    HostScene scene = scene_with_wall_at(wall);
    Octree *o = make_octree(scene, {.threshold = 100, .seed = 3});
    double origin[3] = {0.01, 0.4, 0.4}, dir[3] = {1, 0, 0};
    static int calls;
    calls = 0;
    Ray ray = make_ray(o, origin, dir);
    Ray slots[4];
    int count = KeLP_multiray_trace(&ray, slots, 4, [](Ray *) { return ++calls, 1; });
    EXPECT_EQ(count, 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(slots[0].hit_surface, 2);
    KeLP_free(o);
}

// A classify that traces again on the same octree: the nested traces run
// the memory check's thousandth ray while the outer walk still holds its
// leaf; the check waits for the outer walk to end, and still runs.
struct Nested {
    static Octree *octree;
    static int classify(Ray *hit) {
        double o[3] = {hit->origin[0], hit->origin[1], hit->origin[2] + 0.01};
        Ray inner = make_ray(octree, o, kUp);
        for (int i = 0; i < 700; ++i) KeLP_shadow_trace(&inner, 1.0);
        return 1;
    }
};
Octree *Nested::octree;

TEST_F(Queries, NestedTraceDefersTheMemoryCheck) {
    std::mt19937_64 rng(9);
    double box[3] = {10, 10, 10};
    HostScene scene = random_soup(rng, 60000, box, 0.05);
    HostScene planes = stacked({-5.0, -4.9, -4.8});  // away from the soup
    for (const Triangle &t : planes.triangles) scene.triangles.push_back(t);
    Octree *o = make_octree(scene, {.threshold = 20, .size_limit = 5000001});
    Nested::octree = o;
    for (int s = 0; s < 60000; ++s) kelp::get_surface_record(s, o);
    ASSERT_GT(o->record_arena->total_bytes, 5000000);
    double below[3] = {0.2, 0.2, -5.5};
    Ray ray = make_ray(o, below, kUp, 1.0);
    Ray slots[8];
    int count = KeLP_multiray_trace(&ray, slots, 8, &Nested::classify);
    // Every plane still reported, with its own record: nothing the outer
    // walk held was freed under it.
    ASSERT_EQ(count, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(slots[k].hit_surface, 60000 + k);
        EXPECT_EQ(slots[k].hit_normal[2], 1.0);
    }
    EXPECT_GE(o->trace.ray_counter, 2100u);
    // The deferred check ran when the outer walk ended.
    EXPECT_EQ(o->trace.active_walks, 0);
    EXPECT_EQ(o->trace.memory_check_deferred, 0);
    EXPECT_LT(o->record_arena->total_bytes, 5000000);
    KeLP_free(o);
}

TEST_F(Queries, UntraceableRaysReturnZero) {
    // A few triangles in one leaf, and a soup whose cells are expanded: a
    // NaN distance there once gave a wild sub-cell index.
    HostScene few = stacked({0, 1});
    std::mt19937_64 rng(5);
    const double box[3] = {1, 1, 1};
    HostScene soup = random_soup(rng, 3000, box, 0.05);
    Octree *octrees[2] = {make_octree(few, {.threshold = 100}),
                          make_octree(soup, {.threshold = 5})};
    struct Case {
        const char *what;
        double origin[3], direction[3];
    } cases[] = {
        {"direction too short", {0.2, 0.2, 0.5}, {1e-7, -1e-7, 5e-7}},
        {"direction NaN", {0.2, 0.2, 0.5}, {NAN, NAN, NAN}},
        {"origin NaN", {NAN, 0.2, 0.5}, {0, 0, 1}},
        {"origin infinite", {0.2, INFINITY, 0.5}, {0, 0, 1}},
        {"direction infinite, from outside", {-5, 0.2, 0.5}, {INFINITY, 0, 0}},
        {"direction infinite, from inside", {0.2, 0.3, 0.5}, {INFINITY, 0, 0}},
        {"direction minus infinite", {0.2, 0.2, 5}, {0, 0, -INFINITY}},
        {"direction partly infinite", {0.2, 0.3, 0.4}, {1, INFINITY, 1}},
        {"direction partly NaN", {0.2, 0.2, -5}, {0, NAN, 1}},
        {"direction infinite and NaN", {0.2, 0.2, 0.5}, {INFINITY, NAN, 1}},
    };
    for (Octree *o : octrees) {
        for (const Case &c : cases) {
            Ray ray{};
            std::memcpy(ray.origin, c.origin, sizeof c.origin);
            std::memcpy(ray.direction, c.direction,
                        sizeof c.direction);  // written directly, unchecked
            ray.octree = o;
            ray.cell_state = -1;
            ray.max_distance = 1e20;
            ray.ignored_surface = -1;
            ray.hits = 3;
            Ray result{};
            EXPECT_EQ(KeLP_ray_trace(&ray, &result), 0) << c.what;
            EXPECT_EQ(ray.hits, 0) << c.what;
            ray.hits = 3;
            EXPECT_EQ(KeLP_shadow_trace(&ray, 10), 0) << c.what;
            EXPECT_EQ(ray.hits, 0) << c.what;
            Ray slots[2];
            EXPECT_EQ(KeLP_multiray_trace(&ray, slots, 2, [](Ray *) { return 1; }), 0) << c.what;
        }
        KeLP_free(o);
    }
}

// A floor y = 0 of tiles over x in [0, 10], z in [0, 1], and rays from a
// million units above with a direction component of a few 1e-7 along x:
// they drift into other columns of cells before they reach the floor.
TEST_F(Queries, NearlyAxisParallelRaysFromFarAwayReachTheFloor) {
    HostScene floor;
    for (int i = 0; i < 100; ++i)
        for (int k = 0; k < 10; ++k) {
            double x = 0.1 * i, z = 0.1 * k;
            floor.add(Point{x, 0, z}, Point{x + 0.1, 0, z}, Point{x, 0, z + 0.1});
            floor.add(Point{x + 0.1, 0, z}, Point{x + 0.1, 0, z + 0.1}, Point{x, 0, z + 0.1});
        }
    Octree *o = make_octree(floor, {.threshold = 8});
    struct Case {
        double origin[3], direction[3];
        double x_at_floor;
    } cases[] = {
        {{0.55, 1e7, 0.5}, {5e-7, -1, 0}, 5.55},
        {{9.45, 1e7, 0.5}, {-5e-7, -1, 0}, 4.45},
        {{0.55, 1e6, 0.05}, {9e-6, -1, 8e-7}, 9.55},
        {{0.55, -1e7, 0.5}, {5e-7, 1, 0}, 5.55},  // from below
    };
    for (const Case &c : cases) {
        Ray ray = make_ray(o, c.origin, c.direction);
        Ray hit{};
        ASSERT_EQ(KeLP_ray_trace(&ray, &hit), 1) << c.x_at_floor;
        EXPECT_NEAR(hit.origin[0], c.x_at_floor, 1e-6);
        EXPECT_EQ(hit.origin[1], 0.0);
        Ray shadow = make_ray(o, c.origin, c.direction);
        EXPECT_EQ(KeLP_shadow_trace(&shadow, 2e7), 1) << c.x_at_floor;
    }
    KeLP_free(o);
}

// 100,000 copies of two triangles that tile one square, as duplicated
// faces come out of CAD exports: no split can separate the copies, so a
// ray that lies in their plane must not split every cell it crosses down to
// the depth limit. The octree stays small, and rays answer as brute force.
TEST_F(Queries, OverlappingCopiesInOnePlaneStayBounded) {
    HostScene scene;
    for (int i = 0; i < 50000; ++i) {
        scene.add(Point{0, 0, 0}, Point{10, 0, 0}, Point{10, 10, 0});
        scene.add(Point{0, 0, 0}, Point{10, 10, 0}, Point{0, 10, 0});
    }
    Reference ref(scene);
    Octree *o = make_octree(scene, {});
    const double in_plane[3] = {-1, 3.3, 0}, along[3] = {1, 0.1, 0};
    Ray ray = make_ray(o, in_plane, along);
    Ray result{};
    EXPECT_EQ(KeLP_ray_trace(&ray, &result), 0);
    Ray shadow = make_ray(o, in_plane, along);
    EXPECT_EQ(KeLP_shadow_trace(&shadow, 20), 0);
    EXPECT_LT(KeLP_print_size(nullptr, o), 64000000);  // 1.3 GB when every cell split on

    std::mt19937_64 rng(9);
    for (int i = 0; i < 100; ++i) {
        double origin[3] = {uniform(rng, -1, 11), uniform(rng, -1, 11), uniform(rng, 0.5, 5)};
        double d[3] = {uniform(rng, -1, 1), uniform(rng, -1, 1), -1};
        Ray down = make_ray(o, origin, d);
        int hit = KeLP_ray_trace(&down, &result);
        auto bf = ref.all_hits(origin, down.direction, down.min_distance, 1e20, -1);
        ASSERT_EQ(hit, bf.empty() ? 0 : 1) << i;
        if (!hit) continue;
        // Equal distances go to the later surface: the last copy.
        int last = bf.front().surface;
        for (const auto &h : bf)
            if (h.t == bf.front().t) last = std::max(last, h.surface);
        EXPECT_EQ(result.hit_surface, last) << i;
        EXPECT_EQ(result.hit_distance, bf.front().t) << i;
    }
    EXPECT_LT(KeLP_print_size(nullptr, o), 64000000);
    KeLP_free(o);
}

// One far vertex beside ordinary triangles: beyond 1e100 it is left out
// of the box like a NaN and its triangle is degenerate, so the grid is the
// ordinary triangles' own, every query ends, and rays find what they would
// find without the outlier.
TEST_F(Queries, OneFarVertexBlindsNothing) {
    struct Case {
        const char *what;
        double far[3];
    } cases[] = {
        {"DBL_MAX", {DBL_MAX, 0.5, 0.5}},
        {"1e300", {0.5, 1e300, 0.5}},
        {"-1e200", {0.5, 0.5, -1e200}},
        {"1e103, where three extents overflow", {1e103, 1e103, 1e103}},
        {"just beyond 1e100", {0.5, 0.5, 1.000001e100}},
    };
    std::mt19937_64 rng(12);
    const double box[3] = {1, 1, 1};
    HostScene ordinary = random_soup(rng, 100, box, 0.3);
    Reference ref(ordinary);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostScene scene = ordinary;
        scene.add(Point{0.5, 0.5, 0.5}, Point{0.6, 0.5, 0.5}, Point{c.far[0], c.far[1], c.far[2]});
        Octree *o = make_octree(scene, {.threshold = 5});
        double bounds[6];
        KeLP_get_bounding_box(bounds, o);
        for (int a = 0; a < 3; ++a) EXPECT_LT(bounds[3 + a], 2.0) << "axis " << a;
        for (int i = 0; i < 200; ++i) {
            double origin[3] = {uniform(rng, 0, 1), uniform(rng, 0, 1), -1};
            double d[3] = {uniform(rng, -0.3, 0.3), uniform(rng, -0.3, 0.3), 1};
            Ray ray = make_ray(o, origin, d);
            Ray result{};
            int hit = KeLP_ray_trace(&ray, &result);
            auto bf = ref.all_hits(origin, ray.direction, ray.min_distance, 1e20, -1);
            ASSERT_EQ(hit, bf.empty() ? 0 : 1) << i;
            if (hit) {
                EXPECT_EQ(result.hit_surface, bf.front().surface) << i;
            }
            Ray shadow = make_ray(o, origin, d);
            EXPECT_EQ(KeLP_shadow_trace(&shadow, 10), hit) << i;
            Ray multi = make_ray(o, origin, d);
            Ray slots[4];
            KeLP_multiray_trace(&multi, slots, 4, [](Ray *) { return 1; });
        }
        KeLP_free(o);
    }
}

// The walk stops at the ray's end: no top-level cell that the ray would
// enter past max_distance (or past the shadow trace's distance) is built,
// and the answers are those of a ray that runs on.
TEST_F(Queries, ShortRaysBuildNoCellPastTheirEnd) {
    std::mt19937_64 rng(14);
    const double box[3] = {10, 10, 10};
    HostScene scene = random_soup(rng, 20000, box, 0.1);
    Reference ref(scene);
    auto built_cells = [](Octree *o) {
        int built = 0;
        void ****top = kelp::top_cell_table(o);
        for (int x = 0; x < o->grid.cells[0]; ++x)
            for (int y = 0; y < o->grid.cells[1]; ++y)
                for (int z = 0; z < o->grid.cells[2]; ++z)
                    built += !kelp::is_not_built(top[x][y][z]);
        return built;
    };
    for (int i = 0; i < 300; ++i) {
        Octree *o = make_octree(scene, {.threshold = 8, .seed = 14});
        ASSERT_GT(o->grid.cells[0] * o->grid.cells[1] * o->grid.cells[2], 100);
        const double length = uniform(rng, 0, 2 * o->grid.cell_size);
        double origin[3], d[3];
        for (int a = 0; a < 3; ++a) {
            origin[a] = uniform(rng, -3, 13);
            d[a] = uniform(rng, -1, 1);
        }
        Ray ray = make_ray(o, origin, d, length);
        const int kind = i % 3;
        int answer;
        if (kind == 0) {
            Ray result{};
            answer = KeLP_ray_trace(&ray, &result);
        } else if (kind == 1) {
            answer = KeLP_shadow_trace(&ray, length);
        } else {
            Ray slots[8];
            answer = KeLP_multiray_trace(&ray, slots, 8, [](Ray *) { return 1; });
        }
        auto bf = ref.all_hits(origin, ray.direction, ray.min_distance, length, -1);
        auto graze = [&](const Reference::Hit &h) {
            return ref.grazes(h.surface, origin, ray.direction, h.t);
        };
        if (kind < 2 && answer != (bf.empty() ? 0 : 1)) {
            EXPECT_TRUE(!bf.empty() && graze(bf.front())) << i;
        }
        // The cells met within the length: those whose box the segment
        // crosses, found by stepping along it finely.
        std::set<std::array<int, 3>> reached;
        double entry = 0;
        for (int a = 0; a < 3; ++a)
            if (ray.direction[a] != 0) {
                double lo = (o->grid.origin[a] - origin[a]) / ray.direction[a];
                double hi = (o->grid.origin[a] + o->grid.extent[a] - origin[a]) / ray.direction[a];
                entry = std::max(entry, std::min(lo, hi));
            }
        for (int k = 0; k <= 2000; ++k) {
            double t = entry + (length - entry) * k / 2000.0;
            if (t > length) break;
            std::array<int, 3> c;
            bool inside = true;
            for (int a = 0; a < 3; ++a) {
                double p =
                    (origin[a] + t * ray.direction[a] - o->grid.origin[a]) / o->grid.cell_size;
                c[a] = static_cast<int>(std::floor(p));
                inside = inside && c[a] >= 0 && c[a] < o->grid.cells[a];
            }
            if (inside) reached.insert(c);
        }
        // One cell more at most: the segment's end may lie a rounding error
        // past a wall.
        EXPECT_LE(built_cells(o), static_cast<int>(reached.size()) + 1)
            << i << ": a ray of length " << length << " built cells past its end";
        KeLP_free(o);
    }
}

// Scenes with no extent lock to a tiny grid; every query answers 0.
TEST_F(Queries, ScenesWithoutExtentHitNothing) {
    struct Case {
        const char *what;
        double vertex[3];
    } cases[] = {
        {"all vertices at one point", {2, 3, 4}},
        {"all vertices at the origin", {0, 0, 0}},
        {"every coordinate NaN", {NAN, NAN, NAN}},
        {"every coordinate infinite", {INFINITY, -INFINITY, INFINITY}},
    };
    for (const Case &c : cases) {
        HostScene scene;
        for (int i = 0; i < 50; ++i) scene.add(c.vertex, c.vertex, c.vertex);
        Octree *o = make_octree(scene, {.threshold = 5});
        ASSERT_EQ(o->locked, 1) << c.what;
        EXPECT_TRUE(std::isfinite(o->grid.cell_size) && o->grid.cell_size > 0) << c.what;
        std::mt19937_64 rng(4);
        std::normal_distribution<double> g;
        for (int i = 0; i < 200; ++i) {
            double origin[3], dir[3];
            for (int a = 0; a < 3; ++a) {
                origin[a] = (std::isfinite(c.vertex[a]) ? c.vertex[a] : 0.0) +
                            g(rng) * (i % 2 ? 1e-9 : 1.0);
                dir[a] = g(rng);
            }
            Ray ray = make_ray(o, origin, dir);
            Ray result{};
            EXPECT_EQ(KeLP_ray_trace(&ray, &result), 0) << c.what;
            Ray shadow = make_ray(o, origin, dir);
            EXPECT_EQ(KeLP_shadow_trace(&shadow, 10), 0) << c.what;
            Ray slots[2];
            EXPECT_EQ(KeLP_multiray_trace(&ray, slots, 2, [](Ray *) { return 1; }), 0) << c.what;
        }
        KeLP_free(o);
    }
}

TEST_F(Queries, DistantOriginsStillEnterTheGrid) {
    HostScene scene = stacked({0, 1});
    Octree *o = make_octree(scene, {.threshold = 100});
    for (double far : {1e3, 1e9, 1e12, 1e15}) {
        double origin[3] = {0.2, 0.2, -far};
        Ray ray = make_ray(o, origin, kUp);
        Ray result{};
        ASSERT_EQ(KeLP_ray_trace(&ray, &result), 1) << far;
        EXPECT_EQ(result.hit_surface, 0) << far;
        EXPECT_NEAR(result.hit_distance, far, far * 1e-12) << far;
        double above[3] = {0.2, 0.2, far};
        Ray down = make_ray(o, above, kDown);
        ASSERT_EQ(KeLP_ray_trace(&down, &result), 1) << far;
        EXPECT_EQ(result.hit_surface, 1) << far;
        // And pointing away from so far, nothing.
        Ray away = make_ray(o, above, kUp);
        EXPECT_EQ(KeLP_ray_trace(&away, &result), 0) << far;
    }
    KeLP_free(o);
}

// Finite origins anywhere, in any direction: far beyond the grid the cell
// arithmetic must neither overflow nor lose the grid. Aimed rays from up
// to a billion units away hit what brute force hits.
TEST_F(Queries, DistantOriginsInEveryDirection) {
    std::mt19937_64 rng(8);
    const double box[3] = {1, 1, 1};
    HostScene scene = random_soup(rng, 3000, box, 0.05);
    Reference ref(scene);
    Octree *o = make_octree(scene, {.threshold = 5});
    std::normal_distribution<double> g;
    int compared = 0, mismatches = 0;
    for (int i = 0; i < 4000; ++i) {
        const double far = std::pow(10.0, i % 2 ? 2 + (i / 2) % 8 : 2 + (i / 2) % 300);
        double o_dir[3], n = 0;
        for (double &c : o_dir) {
            c = g(rng);
            n += c * c;
        }
        double origin[3], target[3], d[3];
        for (int a = 0; a < 3; ++a) {
            origin[a] = 0.5 + o_dir[a] / std::sqrt(n) * far;
            target[a] = uniform(rng, -0.1, 1.1);
        }
        const bool aimed = i % 4 != 0;
        for (int a = 0; a < 3; ++a) d[a] = aimed ? target[a] - origin[a] : g(rng);
        if (i % 8 == 1) d[i % 3] = 0;  // along a face's plane
        Ray ray = make_ray(o, origin, d);
        Ray result{};
        const int hit = KeLP_ray_trace(&ray, &result);
        ASSERT_TRUE(hit == 0 || hit == 1);
        Ray shadow = make_ray(o, origin, d);
        const int blocked = KeLP_shadow_trace(&shadow, 1e300);
        EXPECT_EQ(blocked, hit) << i;
        if (!aimed || far > 1e9) continue;
        auto bf = ref.all_hits(origin, ray.direction, ray.min_distance, 1e300, -1);
        ++compared;
        if (hit != !bf.empty() || (hit && result.hit_surface != bf.front().surface)) {
            bool graze =
                (!bf.empty() &&
                 ref.grazes(bf.front().surface, origin, ray.direction, bf.front().t)) ||
                (hit && ref.grazes(result.hit_surface, origin, ray.direction, result.hit_distance));
            if (!graze) ++mismatches;
        }
    }
    EXPECT_GT(compared, 100);
    EXPECT_EQ(mismatches, 0);
    // Far along one axis, within the cells an int counts, and moving slowly
    // along it: the ray crosses more walls of the other axes before it
    // could enter than an int holds.
    const double slow_cases[][6] = {
        {-1e8, 0.5, 0.5, 1e-6, 1, 0},
        {0.5, 1e8, 0.5, 0.3, -2e-6, 1},
        {0.5, 0.5, -1.2e8, -1, 1, 1e-6},
        {-1e8, -1e8, 0.5, 1e-6, 1e-6, 1},
    };
    for (const auto &c : slow_cases) {
        Ray ray{};
        for (int a = 0; a < 3; ++a) ray.origin[a] = c[a];
        for (int a = 0; a < 3; ++a) ray.direction[a] = c[3 + a];  // as a host may write it
        ray.octree = o;
        ray.cell_state = -1;
        ray.max_distance = 1e300;
        ray.ignored_surface = -1;
        Ray result{};
        EXPECT_EQ(KeLP_ray_trace(&ray, &result), 0);
    }
    KeLP_free(o);
}

// Rays along z through a cluster subdivided thirteen levels below its grid
// cell: below the tenth level the x and y digits come from cell_fraction.
TEST_F(Queries, DeepOctreeAxisParallelRays) {
    std::mt19937_64 rng(21);
    HostScene scene = stacked({0, 1});
    const double centre[3] = {0.3, 0.3, 0.5}, size = 1e-7, tri = 3e-9;
    for (int i = 0; i < 3000; ++i) {
        double p[3][3];
        for (int v = 0; v < 3; ++v)
            for (int a = 0; a < 3; ++a)
                p[v][a] = centre[a] + uniform(rng, -size, size) + (v ? uniform(rng, -tri, tri) : 0);
        scene.add(p[0], p[1], p[2]);
    }
    Reference ref(scene);
    Octree *o = make_octree(scene, {.threshold = 5, .max_depth = 28});
    int hits = 0, mismatches = 0;
    for (int i = 0; i < 400; ++i) {
        double origin[3] = {centre[0] + uniform(rng, -size, size),
                            centre[1] + uniform(rng, -size, size), 0.45};
        Ray ray = make_ray(o, origin, kUp);
        Ray result{};
        int hit = KeLP_ray_trace(&ray, &result);
        auto bf = ref.all_hits(origin, kUp, ray.min_distance, 1e20, -1);
        ASSERT_FALSE(bf.empty());
        hits += hit;
        if (!hit || result.hit_surface != bf.front().surface) {
            bool graze = ref.grazes(bf.front().surface, origin, kUp, bf.front().t);
            if (!graze) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(hits, 300);

    // From origins inside the cluster, the walk descends thirteen levels by
    // the origin's own digits. Leaves this deep are smaller than epsilon,
    // which bounds only the first leaf's window: a hit nearer than epsilon
    // in a later leaf is genuine. So the walk's hit must be a real one with
    // no hit from epsilon on before it.
    std::normal_distribution<double> g;
    for (int i = 0; i < 400; ++i) {
        double origin[3], dir[3];
        for (int a = 0; a < 3; ++a) origin[a] = centre[a] + uniform(rng, -size, size);
        for (double &d : dir) d = g(rng);
        Ray ray = make_ray(o, origin, dir);
        Ray result{};
        int hit = KeLP_ray_trace(&ray, &result);
        const double eps = ray.min_distance;
        double limit = hit ? result.hit_distance : 1e20;
        if (hit) {
            double t;
            EXPECT_TRUE(ref.meets(result.hit_surface, origin, ray.direction, 0.0, 1e20, t) &&
                        t == result.hit_distance)
                << "ray " << i;
        }
        for (const auto &h : ref.all_hits(origin, ray.direction, eps, limit, -1)) {
            if (h.t == limit) continue;  // a tie
            bool graze = ref.grazes(h.surface, origin, ray.direction, h.t);
            EXPECT_TRUE(graze) << "ray " << i << " passed surface " << h.surface << " at " << h.t
                               << " before its hit at " << limit;
        }
    }
    KeLP_free(o);
}

}  // namespace
