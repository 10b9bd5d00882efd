// Surface records: the plane and the two shifted barycentric edge functions,
// the dominant axis, the degenerate mark and building on first need.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "KeLP.h"
#include "frame/arena.h"
#include "frame/octree.h"
#include "scene/surface_record.h"
#include "scene/surface_table.h"
#include "host_scene.h"
#include "streams.h"

namespace {

using kelp::SurfaceRecord;
using kelp_test::HostScene;
using kelp_test::Point;
using kelp_test::Triangle;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class SurfaceRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kelp::free_chunks_release();
        arena = kelp::arena_create();
    }
    void TearDown() override {
        kelp::arena_release(arena);
        kelp::free_chunks_release();
    }
    const SurfaceRecord *build(const Triangle &t) {
        return kelp::build_surface_record(t[0].data(), t[1].data(), t[2].data(), arena);
    }
    kelp::Arena *arena = nullptr;
};

double dot3(const double *u, const Point &p) { return u[0] * p[0] + u[1] * p[1] + u[2] * p[2]; }
double first_weight(const SurfaceRecord &r, const Point &p) {
    return dot3(r.edge_u, p) + r.edge_u_const;
}
double second_weight(const SurfaceRecord &r, const Point &p) {
    return dot3(r.edge_v, p) + r.edge_v_const;
}
int dominant_axis(const SurfaceRecord &r) {
    for (int k = 0; k < 3; ++k)
        if (r.edge_u[k] == 0 && r.edge_v[k] == 0) return k;
    return -1;
}

TEST_F(SurfaceRecordTest, ExampleTriangleHasAllTwelveValues) {
    const SurfaceRecord *r = build(Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
    ASSERT_NE(r, nullptr);
    const double expected[12] = {0, 0, 1, 0, -1, -1, 0, 0.5, 1, 0, 0, -0.5};
    double values[12];
    std::memcpy(values, r, sizeof values);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(values[i], expected[i]) << "value " << i;
    EXPECT_EQ(first_weight(*r, {0.25, 0.25, 0}), 0);       // U = 0.5
    EXPECT_EQ(second_weight(*r, {0.25, 0.25, 0}), -0.25);  // V = 0.25
    // The record is the arena's block: 96 bytes.
    EXPECT_EQ(reinterpret_cast<const char *>(r), kelp::chunk_word(arena->chunks, 2));
    EXPECT_EQ(arena->used_words, 2 + 24);
}

TEST_F(SurfaceRecordTest, SwappingTwoVerticesFlipsTheNormal) {
    const SurfaceRecord *r = build(Triangle{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->normal[0], 0);
    EXPECT_EQ(r->normal[1], 0);
    EXPECT_EQ(r->normal[2], -1);
    EXPECT_EQ(r->offset, 0);
}

// Ties between the normal's largest components go to the later axis.
TEST_F(SurfaceRecordTest, DominantAxisTiesGoToTheLaterAxis) {
    struct Case {
        const char *label;
        Triangle t;  // p0 at the origin, (p1 - p0) x (p2 - p0) as named
        int axis;
    } cases[] = {
        {"(1, 1, 0)", Triangle{{{0, 0, 0}, {0, 0, 1}, {1, -1, 0}}}, 1},
        {"(-1, 0, -1)", Triangle{{{0, 0, 0}, {0, 1, 0}, {1, 0, -1}}}, 2},
        {"(0, 1, 1)", Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, -1}}}, 2},
        {"(1, 1, 1)", Triangle{{{0, 0, 0}, {1, -1, 0}, {0, 1, -1}}}, 2},
        {"(1, 0, 0)", Triangle{{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0},
        {"(2, 1, 1)", Triangle{{{0, 0, 0}, {0, 1, -1}, {1, -1, -1}}}, 0},
        {"(1, 2, 1)", Triangle{{{0, 0, 0}, {1, 0, -1}, {0, 1, -2}}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const SurfaceRecord *r = build(c.t);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(dominant_axis(*r), c.axis);
        EXPECT_EQ(r->edge_u[c.axis], 0);
        EXPECT_EQ(r->edge_v[c.axis], 0);
        // Whatever the axis, the weights are right at the three vertices.
        EXPECT_NEAR(first_weight(*r, c.t[0]), 0.5, 1e-12);
        EXPECT_NEAR(second_weight(*r, c.t[1]), 0.5, 1e-12);
        EXPECT_NEAR(first_weight(*r, c.t[2]), -0.5, 1e-12);
        EXPECT_NEAR(second_weight(*r, c.t[2]), -0.5, 1e-12);
    }
}

// Random triangles against what the record must mean: a unit normal along
// (p1 - p0) x (p2 - p0), a plane through the three vertices, a zero
// coefficient on the normal's largest axis and edge functions that give the
// barycentric weights (minus 0.5) of any point of the triangle.
TEST_F(SurfaceRecordTest, RandomTrianglesGiveTheirBarycentricWeights) {
    const unsigned seed = 424242;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-100, 100), unit(0, 1);
    for (int trial = 0; trial < 2000; ++trial) {
        SCOPED_TRACE(trial);
        Triangle t;
        for (Point &p : t)
            for (double &c : p) c = coord(rng);
        Point e1, e2;
        for (int a = 0; a < 3; ++a) {
            e1[a] = t[1][a] - t[0][a];
            e2[a] = t[2][a] - t[0][a];
        }
        Point n = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                   e1[0] * e2[1] - e1[1] * e2[0]};
        double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const SurfaceRecord *r = build(t);
        ASSERT_NE(r, nullptr);
        double scale = 1e-9 * (1 + 100 * 100 / len);  // thin triangles lose digits
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(r->normal[a], n[a] / len, 1e-12);
        for (const Point &p : t) EXPECT_NEAR(dot3(r->normal, p) + r->offset, 0, 1e-9);
        int k = dominant_axis(*r);
        ASSERT_GE(k, 0);
        for (int a = 0; a < 3; ++a) EXPECT_GE(std::fabs(r->normal[k]), std::fabs(r->normal[a]));
        double u = unit(rng), v = unit(rng) * (1 - u);
        Point p;
        for (int a = 0; a < 3; ++a) p[a] = u * t[0][a] + v * t[1][a] + (1 - u - v) * t[2][a];
        EXPECT_NEAR(first_weight(*r, p), u - 0.5, scale);
        EXPECT_NEAR(second_weight(*r, p), v - 0.5, scale);

        // The same triangle with two vertices swapped faces the other way.
        const SurfaceRecord *flipped = build(Triangle{t[0], t[2], t[1]});
        ASSERT_NE(flipped, nullptr);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(flipped->normal[a], -r->normal[a], 1e-12);
    }
}

// Every triangle no ray can meet sensibly is marked degenerate, and a
// rejected triangle takes nothing from the arena.
TEST_F(SurfaceRecordTest, DegenerateTrianglesGetNoRecordAndTakeNothing) {
    struct Case {
        const char *label;
        Triangle t;
    } cases[] = {
        {"collinear", Triangle{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}},
        {"three equal", Triangle{{{3, 4, 5}, {3, 4, 5}, {3, 4, 5}}}},
        {"p0 = p1", Triangle{{{1, 2, 3}, {1, 2, 3}, {0, 0, 0}}}},
        {"p0 = p2", Triangle{{{1, 2, 3}, {0, 0, 0}, {1, 2, 3}}}},
        {"p1 = p2", Triangle{{{0, 0, 0}, {1, 2, 3}, {1, 2, 3}}}},
        {"NaN in p0", Triangle{{{kNaN, 0, 0}, {1, 0, 0}, {0, 1, 0}}}},
        {"NaN in p1", Triangle{{{0, 0, 0}, {1, kNaN, 0}, {0, 1, 0}}}},
        {"NaN in p2", Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, kNaN}}}},
        {"infinite p2", Triangle{{{0, 0, 0}, {1, 0, 0}, {0, kInf, 0}}}},
        {"length below 1e-40", Triangle{{{0, 0, 0}, {5e-21, 0, 0}, {0, 5e-21, 0}}}},
        // N overflows: the length is infinite and the normal would be NaN.
        {"near 1e154", Triangle{{{1e154, 0, 0}, {0, 1e154, 0}, {0, 0, 1e154}}}},
        {"near 1e154, right angle", Triangle{{{0, 0, 0}, {1e154, 0, 0}, {0, 1e154, 0}}}},
        // N is finite but the sum of its squares overflows: the normal would be 0.
        {"near 1e80", Triangle{{{0, 0, 0}, {1e80, 0, 0}, {0, 1e80, 0}}}},
        // Nearly collinear: the length passes but D rounds to 0, so the edge
        // functions would be infinite or NaN and NaN passes every range test.
        {"D rounds to 0", Triangle{{{-1.0, -1.0, 0.0},
                                    {-0.9, -0.6, 0.0},
                                    {-0.7000000000000001, 0.20000000000000018, 0.0}}}},
        {"D rounds to 0, off the grid",
         Triangle{{{0.44308006468156513, -0.5424755574590947, 0.0},
                   {1.3336214557894097, 0.26037935776387244, 0.0},
                   {0.5838933312772152, -0.41552736129015433, 0.0}}}},
    };
    // A valid record first, so that the arena has a current chunk to move in.
    ASSERT_NE(build(Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        int64_t total = arena->total_bytes, used = arena->used_words;
        kelp::Chunk *chunks = arena->chunks;
        EXPECT_EQ(build(c.t), nullptr);
        EXPECT_EQ(arena->total_bytes, total);
        EXPECT_EQ(arena->used_words, used);
        EXPECT_EQ(arena->chunks, chunks);
    }
}

// The nearly collinear cases above really pass the length test with D = 0:
// the same sums in the same order.
TEST_F(SurfaceRecordTest, NearlyCollinearCasesPassTheLengthTestWithZeroD) {
    const Triangle cases[] = {Triangle{{{-1.0, -1.0, 0.0},
                                        {-0.9, -0.6, 0.0},
                                        {-0.7000000000000001, 0.20000000000000018, 0.0}}},
                              Triangle{{{0.44308006468156513, -0.5424755574590947, 0.0},
                                        {1.3336214557894097, 0.26037935776387244, 0.0},
                                        {0.5838933312772152, -0.41552736129015433, 0.0}}}};
    for (const Triangle &t : cases) {
        double a[3], b[3], c[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = t[1][k] - t[2][k];
            b[k] = t[2][k] - t[0][k];
            c[k] = t[0][k] - t[1][k];
        }
        double nz = (b[1] - c[1]) * a[0] + (a[1] - b[1]) * c[0] + (c[1] - a[1]) * b[0];
        EXPECT_GE(std::fabs(nz), 1e-40);  // z is the only component, so the dominant axis
        EXPECT_EQ(b[1] * a[0] - a[1] * b[0], 0.0);
    }
}

// With p1 = (1, 0, 0) and p2 = (0, t, 0) the length is t + 2t, exactly 1e-40
// for this t: the bound itself is accepted, the next length below is not.
TEST_F(SurfaceRecordTest, LengthOfExactly1e40IsAccepted) {
    const double at_bound = 3.333333333333333e-41, below = 3.3333333333333326e-41;
    ASSERT_EQ(at_bound + 2 * at_bound, 1e-40);
    ASSERT_LT(below + 2 * below, 1e-40);
    const SurfaceRecord *r = build(Triangle{{{0, 0, 0}, {1, 0, 0}, {0, at_bound, 0}}});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->normal[2], 1);
    EXPECT_NEAR(second_weight(*r, {1, 0, 0}), 0.5, 1e-12);
    EXPECT_NEAR(first_weight(*r, {0, 0, 0}), 0.5, 1e-12);
    int64_t used = arena->used_words;
    EXPECT_EQ(build(Triangle{{{0, 0, 0}, {1, 0, 0}, {0, below, 0}}}), nullptr);
    EXPECT_EQ(arena->used_words, used);
}

TEST_F(SurfaceRecordTest, SmallestAcceptedTriangles) {
    // Length 3e-40: above the bound, and its values all finite.
    const SurfaceRecord *r = build(Triangle{{{0, 0, 0}, {1e-20, 0, 0}, {0, 1e-20, 0}}});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->normal[2], 1);
    EXPECT_NEAR(first_weight(*r, {0.25e-20, 0.25e-20, 0}), 0, 1e-12);
    // Far from the origin the weights still come out right.
    r = build(Triangle{{{1e6, 1e6, 5}, {1e6 + 1, 1e6, 5}, {1e6, 1e6 + 1, 5}}});
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(first_weight(*r, {1e6 + 0.25, 1e6 + 0.25, 5}), 0, 1e-9);
}

// Through the octree: built once on first need, the callback asked once per
// build, degenerate marks kept, and rebuilt after a drop with the same values.
class SurfaceRecordOnDemandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kelp::free_chunks_release();
        octree = KeLP_initialize_octree();
        scene.triangles = {Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                           Triangle{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
                           Triangle{{{0, 0, 1}, {0, 2, 1}, {3, 0, 4}}}};
        scene.declare(octree);
        scene.asked.clear();
    }
    void TearDown() override { KeLP_free(octree); }
    // What the memory check does when it drops the records.
    void drop_records() {
        kelp::arena_reset(octree->record_arena);
        for (int b = 0; b < KeLP_number_of_blocs(octree); ++b) {
            void **slots = nullptr;
            int n = KeLP_get_bloc(b, &slots, octree);
            for (int i = 0; i < n; ++i) slots[i] = nullptr;
        }
    }
    int asked(int s) const {
        return static_cast<int>(std::count(scene.asked.begin(), scene.asked.end(), s));
    }

    kelp_test::CapturedStreams streams;
    HostScene scene;
    Octree *octree = nullptr;
};

TEST_F(SurfaceRecordOnDemandTest, BuiltOnceUntilDropped) {
    void *first = kelp::get_surface_record(0, octree);
    EXPECT_EQ(asked(0), 1);
    EXPECT_EQ(kelp::get_surface_record(0, octree), first);
    EXPECT_EQ(asked(0), 1);
    void **slots = nullptr;
    KeLP_get_bloc(0, &slots, octree);
    EXPECT_EQ(slots[0], first);
    EXPECT_EQ(slots[2], nullptr);  // not asked for, not built
    SurfaceRecord copy;
    std::memcpy(&copy, first, sizeof copy);

    drop_records();
    void *again = kelp::get_surface_record(0, octree);
    EXPECT_EQ(asked(0), 2);
    EXPECT_EQ(std::memcmp(again, &copy, sizeof copy), 0);
    EXPECT_EQ(kelp::get_surface_record(0, octree), again);
    EXPECT_EQ(asked(0), 2);
    EXPECT_EQ(streams.verbose.take() + streams.warning.take() + streams.error.take(), "");
}

TEST_F(SurfaceRecordOnDemandTest, DegenerateMarkIsKeptUntilDropped) {
    const void *degenerate = reinterpret_cast<void *>(kelp::kSlotDegenerate);
    EXPECT_EQ(kelp::get_surface_record(1, octree), degenerate);
    EXPECT_EQ(kelp::get_surface_record(1, octree), degenerate);
    EXPECT_EQ(asked(1), 1);
    // A rejected triangle took nothing from record_arena.
    EXPECT_EQ(octree->record_arena->total_bytes, 16);
    EXPECT_EQ(octree->record_arena->chunks, nullptr);

    drop_records();
    EXPECT_EQ(kelp::surface_slot(octree, 1), nullptr);
    EXPECT_EQ(kelp::get_surface_record(1, octree), degenerate);
    EXPECT_EQ(asked(1), 2);
    EXPECT_EQ(octree->record_arena->total_bytes, 16);
}

TEST_F(SurfaceRecordOnDemandTest, RecordsLiveInRecordArena) {
    auto *r0 = static_cast<SurfaceRecord *>(kelp::get_surface_record(0, octree));
    auto *r2 = static_cast<SurfaceRecord *>(kelp::get_surface_record(2, octree));
    ASSERT_NE(octree->record_arena->chunks, nullptr);
    EXPECT_EQ(reinterpret_cast<char *>(r0), kelp::chunk_word(octree->record_arena->chunks, 2));
    EXPECT_EQ(reinterpret_cast<char *>(r2), kelp::chunk_word(octree->record_arena->chunks, 2 + 24));
    EXPECT_EQ(octree->record_arena->total_bytes, 65552);
    // The slot array read by the host shows the same twelve doubles.
    void **slots = nullptr;
    KeLP_get_bloc(0, &slots, octree);
    const double *host_view = static_cast<const double *>(slots[2]);
    EXPECT_EQ(host_view[0], r2->normal[0]);
    EXPECT_EQ(host_view[11], r2->edge_v_const);
}

}  // namespace
