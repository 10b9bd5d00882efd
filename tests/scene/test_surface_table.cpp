// Declaring the host's surfaces: blocs of slots, the callback's calls, the
// bounding box (non-finite coordinates left out) and the refusals.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "KeLP.h"
#include "frame/arena.h"
#include "frame/octree.h"
#include "scene/surface_record.h"
#include "scene/surface_table.h"
#include "host_scene.h"
#include "streams.h"

namespace {

using kelp_test::HostScene;
using kelp_test::Point;
using kelp_test::Triangle;

// Declares sets of host triangles to an octree and compares what it stored with values worked out
// independently from the same triangles. A scene goes in through HostScene's declare, or straight
// through KeLPX_define_external_data when a test needs its own filter, count or callback. The
// results come back through KeLP_get_bloc, surface_slot and the fields of octree->scene, while the
// scene's asked list shows which surfaces the callback was called for. Reading a slot builds
// nothing; the degenerate mark appears only after get_surface_record, so tests check empty slots
// before they ask for records.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The streams member is constructed before SetUp and destroyed after TearDown, so the capture
// covers the octree's whole life.
class SurfaceTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kelp::free_chunks_release();
        octree = KeLP_initialize_octree();
    }
    void TearDown() override { KeLP_free(octree); }

    // The same n and seed give the same triangles, so a failure can be repeated from its trace. n
    // must not be negative: the cast to size_t would turn it into a huge size.
    static HostScene random_scene(int n, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> coord(-1000, 1000);
        HostScene scene;
        scene.triangles.resize(static_cast<size_t>(n));
        for (Triangle &t : scene.triangles)
            for (Point &p : t)
                for (double &c : p) c = coord(rng);
        return scene;
    }
    // Per axis the smallest and largest finite coordinate of the scene.
    static void brute_box(const HostScene &scene, double lo[3], double hi[3]) {
        for (int a = 0; a < 3; ++a) {
            // These inverted bounds are the result for an axis with no finite coordinate, or for
            // an empty scene. They are not a starting range to compare with: the first finite
            // value replaces them through the any flag, so a lone coordinate of 2e10 gives lo =
            // 2e10, not 1e10.
            lo[a] = 1e10;
            hi[a] = -1e10;
            bool any = false;
            for (const Triangle &t : scene.triangles)
                for (const Point &p : t) {
                    // The test is per coordinate, not per vertex: (NaN, 2, -inf) still contributes
                    // its y of 2.
                    if (!std::isfinite(p[a])) continue;
                    lo[a] = any ? std::fmin(lo[a], p[a]) : p[a];
                    hi[a] = any ? std::fmax(hi[a], p[a]) : p[a];
                    any = true;
                }
        }
    }
    // Compares exactly, without a tolerance, because the bounds are copies of input coordinates
    // and no arithmetic rounds them. It reads the fixture's octree, so a test with an octree of
    // its own must compare the box itself.
    void expect_box(const double lo[3], const double hi[3]) {
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(octree->scene.bbox_min[a], lo[a]) << "axis " << a;
            EXPECT_EQ(octree->scene.bbox_max[a], hi[a]) << "axis " << a;
        }
    }

    kelp_test::CapturedStreams streams;
    Octree *octree = nullptr;
};

// The counts lie on both sides of a bloc boundary: 8192 fills one bloc exactly, 8193 opens a
// second with a single slot, and 20000 is 2 * 8192 + 3616.
TEST_F(SurfaceTableTest, DeclarationMakesBlocsOf8192ZeroSlots) {
    struct Case {
        int n;
        std::vector<int> blocs;
    } cases[] = {{0, {}},        {1, {1}},          {8191, {8191}},
                 {8192, {8192}}, {8193, {8192, 1}}, {20000, {8192, 8192, 3616}}};
    for (const Case &c : cases) {
        const unsigned seed = 1000u + static_cast<unsigned>(c.n);
        SCOPED_TRACE(testing::Message() << "n " << c.n << " seed " << seed);
        // Each case gets a fresh octree, so no count is checked against a table or box left by the
        // one before.
        Octree *o = KeLP_initialize_octree();
        HostScene scene = random_scene(c.n, seed);
        scene.declare(o);
        EXPECT_EQ(streams.warning.take() + streams.error.take(), "");

        EXPECT_EQ(o->scene.surface_count, c.n);
        EXPECT_EQ(o->scene.surface_table->surface_count, c.n);
        EXPECT_EQ(o->scene.surface_table->bloc_size, 8192);
        // Fatal on a mismatch, since the loops below index blocs by the expected count.
        ASSERT_EQ(KeLP_number_of_blocs(o), static_cast<int>(c.blocs.size()));
        std::vector<void **> arrays;
        for (int b = 0; b < static_cast<int>(c.blocs.size()); ++b) {
            void **slots = nullptr;
            ASSERT_EQ(KeLP_get_bloc(b, &slots, o), c.blocs[b]);
            ASSERT_NE(slots, nullptr);
            // A null pointer argument asks for the size alone.
            EXPECT_EQ(KeLP_get_bloc(b, nullptr, o), c.blocs[b]);
            for (int i = 0; i < c.blocs[b]; ++i) ASSERT_EQ(slots[i], nullptr) << b << "/" << i;
            arrays.push_back(slots);
        }
        // Surface s is slot s & 8191 of bloc s >> 13.
        for (int s : {0, 8191, 8192, 8193, 16383, 16384, c.n - 1}) {
            // One list serves every count, so entries beyond the scene are skipped; with n = 0 the
            // last entry is -1.
            if (s < 0 || s >= c.n) continue;
            // Addresses are compared because all slots are still null and their values could not
            // tell them apart. Surface 16383 is slot 8191 of bloc 1, and 16384 is slot 0 of bloc
            // 2.
            EXPECT_EQ(&kelp::surface_slot(o, s), &arrays[s >> 13][s & 8191]) << s;
        }
        // Out of range: 0, and the variable keeps what it held.
        void **untouched = reinterpret_cast<void **>(&scene);
        // The scene's address serves only as a recognisable non-null value and is never
        // dereferenced. The bloc count is the first index out of range; for an empty scene that is
        // bloc 0 itself.
        for (int b : {-1, static_cast<int>(c.blocs.size()), INT_MIN, INT_MAX}) {
            EXPECT_EQ(KeLP_get_bloc(b, &untouched, o), 0) << b;
            EXPECT_EQ(untouched, reinterpret_cast<void **>(&scene));
        }
        // The callback: n calls, surfaces 0 to n - 1 in order.
        std::vector<int> order(static_cast<size_t>(c.n));
        for (int i = 0; i < c.n; ++i) order[static_cast<size_t>(i)] = i;
        // Comparing the whole list catches a skipped, repeated or reordered call at once.
        EXPECT_EQ(scene.asked, order);
        EXPECT_EQ(o->scene.vertex_fn, &HostScene::vertices);
        EXPECT_EQ(o->scene.user_data, &scene);
        EXPECT_EQ(o->scene.surface_filter, nullptr);

        double lo[3], hi[3];
        // With n = 0 this yields 1e10 and -1e10, so the empty declaration must leave the octree's
        // box at those values too.
        brute_box(scene, lo, hi);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(o->scene.bbox_min[a], lo[a]);
            EXPECT_EQ(o->scene.bbox_max[a], hi[a]);
        }
        KeLP_free(o);
    }
}

TEST_F(SurfaceTableTest, OneTriangleFixesTheBox) {
    HostScene scene;
    scene.triangles = {Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 2, 0}}}};
    scene.declare(octree);
    const double lo[3] = {0, 0, 0}, hi[3] = {1, 2, 0};
    expect_box(lo, hi);
}

TEST_F(SurfaceTableTest, FilterAndUserDataAreStoredAsGiven) {
    HostScene scene = random_scene(3, 5);
    auto filter = [](int, void *) { return 1; };
    // Called directly because declare leaves the filter null, as the bloc test above checks.
    KeLPX_define_external_data(HostScene::vertices, filter, &scene, 3, octree);
    EXPECT_EQ(octree->scene.surface_filter, static_cast<KeLP_surface_filter_fn>(filter));
    EXPECT_EQ(octree->scene.user_data, &scene);
}

// Declaring again replaces the blocs and restarts the box from the new scene;
// declaring nothing keeps the box and leaves no bloc.
TEST_F(SurfaceTableTest, RedeclarationReplacesTheTable) {
    // 9000 surfaces take two blocs and reach far beyond the small scene, so a surviving bloc or an
    // old bound would show in the checks after the second declaration.
    HostScene wide = random_scene(9000, 11);
    wide.declare(octree);
    void **old_slots = nullptr;
    KeLP_get_bloc(0, &old_slots, octree);
    kelp::surface_slot(octree, 5) = reinterpret_cast<void *>(kelp::kSlotDegenerate);

    HostScene small;
    small.triangles = {Triangle{{{1, 1, 1}, {2, 1, 1}, {1, 3, 1}}},
                       Triangle{{{1.5, 0.5, 2}, {1, 1, 1}, {1, 1, 1}}}};
    small.declare(octree);
    EXPECT_EQ(KeLP_number_of_blocs(octree), 1);
    void **slots = nullptr;
    EXPECT_EQ(KeLP_get_bloc(0, &slots, octree), 2);
    EXPECT_NE(slots, old_slots);
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(slots[1], nullptr);
    // The second triangle supplies the y minimum of 0.5 and the z maximum of 2; the first supplies
    // the x maximum of 2 and the y maximum of 3.
    const double lo[3] = {1, 0.5, 1}, hi[3] = {2, 3, 2};
    expect_box(lo, hi);
    EXPECT_EQ(octree->scene.surface_count, 2);

    HostScene none;
    KeLPX_define_external_data(HostScene::vertices, nullptr, &none, 0, octree);
    EXPECT_TRUE(none.asked.empty());
    EXPECT_EQ(KeLP_number_of_blocs(octree), 0);
    EXPECT_EQ(KeLP_get_bloc(0, &slots, octree), 0);
    EXPECT_EQ(octree->scene.surface_count, 0);
    EXPECT_EQ(octree->scene.surface_table->surface_count, 0);
    EXPECT_EQ(octree->scene.user_data, &none);
    // Still the small scene's box, although the user data has already moved on to the empty scene.
    expect_box(lo, hi);
    // A null callback is fine when it will never be asked.
    KeLPX_define_external_data(nullptr, nullptr, nullptr, 0, octree);
    EXPECT_EQ(streams.warning.take() + streams.error.take(), "");
    // The null is stored, replacing the earlier callback. With a count of 1 the same null is
    // refused, as the last test shows.
    EXPECT_EQ(octree->scene.vertex_fn, nullptr);
}

// A triangle with three equal vertices is still a surface: it widens the
// box, its slot stays 0 until its record is asked for, and then holds 1.
TEST_F(SurfaceTableTest, DegenerateTriangleStillCountsAndWidensTheBox) {
    HostScene scene;
    scene.triangles = {Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                       Triangle{{{5, -6, 7}, {5, -6, 7}, {5, -6, 7}}}};
    scene.declare(octree);
    // The repeated vertex (5, -6, 7) alone sets the x maximum, the y minimum and the z maximum.
    const double lo[3] = {0, -6, 0}, hi[3] = {5, 1, 7};
    expect_box(lo, hi);
    EXPECT_EQ(kelp::surface_slot(octree, 1), nullptr);
    EXPECT_EQ(kelp::get_surface_record(1, octree), reinterpret_cast<void *>(kelp::kSlotDegenerate));
    void **slots = nullptr;
    KeLP_get_bloc(0, &slots, octree);
    EXPECT_EQ(slots[1], reinterpret_cast<void *>(kelp::kSlotDegenerate));
    // Asking for surface 1 leaves its neighbour unbuilt.
    EXPECT_EQ(slots[0], nullptr);
}

// One NaN or infinity, even in surface 0's first vertex, must neither poison
// an axis nor stretch it to infinity; its triangle stays declared and is
// degenerate when its record is built.
TEST_F(SurfaceTableTest, NonFiniteCoordinatesStayOutOfTheBox) {
    HostScene scene;
    scene.triangles = {Triangle{{{kNaN, 2, -kInf}, {1, 3, 4}, {2, -1, 0}}},
                       Triangle{{{-1, kInf, 0.5}, {0, 0, 0}, {3, 1, 1}}},
                       Triangle{{{kNaN, kNaN, kNaN}, {-kInf, kInf, kNaN}, {0.25, 0.5, 9}}},
                       Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};
    scene.declare(octree);
    // The z maximum of 9 comes from surface 2, whose other two vertices have no finite coordinate
    // at all, so a triangle with bad vertices still adds its good ones.
    const double lo[3] = {-1, -1, 0}, hi[3] = {3, 3, 9};
    expect_box(lo, hi);
    EXPECT_EQ(octree->scene.surface_count, 4);
    const void *degenerate = reinterpret_cast<void *>(kelp::kSlotDegenerate);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(kelp::get_surface_record(s, octree), degenerate) << s;
    // The sound triangle declared after the three bad ones is unaffected by them.
    EXPECT_NE(kelp::get_surface_record(3, octree), degenerate);
}

// An axis on which no coordinate is finite is left empty, as on a new octree.
TEST_F(SurfaceTableTest, AxisWithoutAnyFiniteCoordinateStaysEmpty) {
    HostScene scene;
    scene.triangles = {Triangle{{{0, kNaN, 1}, {1, kInf, 1}, {0, -kInf, 2}}}};
    scene.declare(octree);
    // On y the minimum exceeds the maximum, which marks the axis as empty, while x and z get their
    // normal bounds from the same vertices.
    const double lo[3] = {0, 1e10, 1}, hi[3] = {1, -1e10, 2};
    expect_box(lo, hi);
}

// Refused declarations write their two lines and change nothing: not the
// table, the callbacks, the box, and the callback is never called.
TEST_F(SurfaceTableTest, RefusedDeclarationsChangeNothing) {
    HostScene first;
    first.triangles = {Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 2, 0}}}};
    first.declare(octree);
    void **slots_before = nullptr;
    KeLP_get_bloc(0, &slots_before, octree);
    // The arena counters are kept as well as the table, so a refusal that allocated first and then
    // gave up would be noticed.
    int64_t scene_bytes = octree->scene_arena->total_bytes;
    int64_t scene_used = octree->scene_arena->used_words;
    // Discards earlier output, because each case compares the warning text in full.
    streams.warning.take();

    const std::string name = "KeLPX_define_external_data";
    const std::string bad_count =
        kelp_test::warning_text(name,
                                "Improper number of surfaces. Must be between 0 and 134217728. "
                                "Changes not taken into account.");
    // Each case has a single reason for refusal, so the table does not fix which check comes first
    // when several apply. The limit of 134217728 is 16384 full blocs of 8192, and 134217729 is the
    // first count above it.
    struct Case {
        const char *label;
        int n;
        bool null_callback, locked;
        std::string warning;
    } cases[] = {
        {"locked", 1, false, true, kelp_test::warning_text(name, "Octree already locked.")},
        {"locked, count 0", 0, false, true,
         kelp_test::warning_text(name, "Octree already locked.")},
        {"count -1", -1, false, false, bad_count},
        {"count INT_MIN", INT_MIN, false, false, bad_count},
        {"count 134217729", 134217729, false, false, bad_count},
        {"count INT_MAX", INT_MAX, false, false, bad_count},
        {"null callback", 1, true, false,
         kelp_test::warning_text(name, "No vertex callback. Changes not taken into account.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The scene's size follows the count only when that is small and positive. Otherwise three
        // triangles do: INT_MAX of them would need an enormous allocation, and a negative count
        // cannot size a vector.
        HostScene other = random_scene(c.n > 0 && c.n < 100 ? c.n : 3, 7);
        // The flag is set by hand and cleared right after the call, so the lock affects this one
        // declaration and the next case starts unlocked.
        octree->locked = c.locked ? 1 : 0;
        KeLPX_define_external_data(c.null_callback ? nullptr : HostScene::vertices, nullptr, &other,
                                   c.n, octree);
        octree->locked = 0;
        EXPECT_EQ(streams.warning.take(), c.warning);
        EXPECT_EQ(streams.error.take(), "");
        EXPECT_TRUE(other.asked.empty());
        EXPECT_EQ(octree->scene.surface_count, 1);
        EXPECT_EQ(octree->scene.surface_table->surface_count, 1);
        EXPECT_EQ(octree->scene.user_data, &first);
        EXPECT_EQ(octree->scene.vertex_fn, &HostScene::vertices);
        EXPECT_EQ(KeLP_number_of_blocs(octree), 1);
        void **slots = nullptr;
        EXPECT_EQ(KeLP_get_bloc(0, &slots, octree), 1);
        // The same array, not merely an equal one: the table was never replaced.
        EXPECT_EQ(slots, slots_before);
        EXPECT_EQ(octree->scene_arena->total_bytes, scene_bytes);
        EXPECT_EQ(octree->scene_arena->used_words, scene_used);
        const double lo[3] = {0, 0, 0}, hi[3] = {1, 2, 0};
        expect_box(lo, hi);
    }
}

}  // namespace
