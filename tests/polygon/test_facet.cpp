// The facet input: the facet callback and the widening of the bounding box.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <string>
#include <vector>

#include "streams.h"
#include "facet_recorder.h"

using kelp_test::Facet;
using kelp_test::FacetRecorder;

namespace {

// Drives KeLP_add_facet and the facet callback and checks two results of each call: the widened
// box in the octree's scene, and the facet that the callback hears. Most tests take their octree
// and a list of heard facets from a FacetRecorder and compare the box through expect_box. Tests
// that need an octree without a callback, or two octrees side by side, make them with
// KeLP_initialize_octree and must free them. The callback test logs into the global calls through
// log_facet, so it has to empty that log first.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equality is exact, with no tolerance, because the box ends are expected to be input coordinates
// or the untouched starting ends, never rounded results.
void expect_box(const Octree *o, const double lo[3], const double hi[3]) {
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(o->scene.bbox_min[a], lo[a]) << "axis " << a;
        EXPECT_EQ(o->scene.bbox_max[a], hi[a]) << "axis " << a;
    }
}

TEST(FacetInput, FirstFacetSetsTheBoxToItsOwnExtent) {
    FacetRecorder rec;
    double p0[3] = {1, -2, 3}, p1[3] = {4, 5, -6}, p2[3] = {-7, 8, 9};
    KeLP_add_facet(p0, p1, p2, 17, rec.octree());
    // Each end is taken per axis, so they come from different vertices: the low corner takes x
    // from p2, y from p0 and z from p1.
    const double lo[3] = {-7, -2, -6}, hi[3] = {4, 8, 9};
    expect_box(rec.octree(), lo, hi);
    ASSERT_EQ(rec.facets().size(), 1u);
    // This compares addresses, not coordinates: the callback must get the caller's own arrays, and
    // copies with equal values would fail.
    EXPECT_EQ(rec.facets()[0].p[0], p0);
    EXPECT_EQ(rec.facets()[0].p[1], p1);
    EXPECT_EQ(rec.facets()[0].p[2], p2);
    EXPECT_EQ(rec.facets()[0].tag, 17);
}

// The empty box's ends are 1e10 and -1e10; a facet beyond them must still
// get its own extent, not one stretched to those sentinels.
TEST(FacetInput, FirstFacetBeyondTheEmptyBoxEndsGetsItsOwnExtent) {
    FacetRecorder rec;
    double p0[3] = {2e10, -3e10, 5e10}, p1[3] = {3e10, -2e10, 5e10}, p2[3] = {2.5e10, -4e10, 6e10};
    KeLP_add_facet(p0, p1, p2, 0, rec.octree());
    // On x every coordinate lies above 1e10, so a plain minimum with the old end would stay at
    // 1e10 instead of 2e10. On y the old maximum of -1e10 would win over -2e10 in the same way.
    const double lo[3] = {2e10, -4e10, 5e10}, hi[3] = {3e10, -2e10, 6e10};
    expect_box(rec.octree(), lo, hi);
}

TEST(FacetInput, WidensTheBoxOfALockedOctreeAndLeavesItsGrid) {
    FacetRecorder rec;
    Octree *o = rec.octree();
    o->locked = 1;  // the facet input looks at neither the lock nor the grid
    o->grid.origin[0] = 7;
    o->grid.extent[0] = 8;
    double a[3] = {0, 0, 0}, b[3] = {1, 2, 3}, c[3] = {-1, 0, 5};
    KeLP_add_facet(a, b, c, 0, o);
    // The first facet leaves the box at (-1, 0, 0) to (1, 2, 5), so this square adds only the y of
    // 3, from its third vertex.
    double q[4][3] = {{0, 0, 1}, {1, 0, 1}, {1, 3, 1}, {0, 1, 1}};
    double *refs[4] = {q[0], q[1], q[2], q[3]};
    // The 2 stands for a complete cut and is no facet count, though a quadrilateral happens to
    // give two facets as well.
    EXPECT_EQ(KeLP_add_polygon(4, refs, 0, o), 2);
    const double lo[3] = {-1, 0, 0}, hi[3] = {1, 3, 5};
    expect_box(o, lo, hi);
    EXPECT_EQ(o->grid.origin[0], 7);
    EXPECT_EQ(o->grid.extent[0], 8);
    // One facet came in directly and two from the polygon, so polygon facets reach the same
    // callback.
    EXPECT_EQ(rec.facets().size(), 3u);
    o->locked = 0;
}

TEST(FacetInput, LaterFacetsOnlyWidenTheBox) {
    FacetRecorder rec;
    double a[3] = {0, 0, 0}, b[3] = {10, 10, 10}, c[3] = {5, 5, 5};
    KeLP_add_facet(a, b, c, 0, rec.octree());
    // Here x falls to -1 through below and z rises to 12 through above, while y must keep 0 to 10
    // from the first facet.
    double inside[3] = {1, 2, 3}, below[3] = {-1, 4, 4}, above[3] = {3, 3, 12};
    KeLP_add_facet(inside, below, above, 0, rec.octree());
    const double lo[3] = {-1, 0, 0}, hi[3] = {10, 10, 12};
    expect_box(rec.octree(), lo, hi);
}

// A non-finite coordinate never enters the box, on its own axis only; the
// other coordinates of the same vertex still count.
TEST(FacetInput, NonFiniteCoordinatesAreLeftOut) {
    struct Case {
        const char *name;
        double p[3][3];
        double lo[3], hi[3];
    };
    // In the first case x drops the infinity and spans 0 to 1, yet the 2 on z from that same
    // vertex becomes the upper z. With no finite z at all, that axis keeps the ends of an empty
    // box, 1e10 and -1e10.
    const Case cases[] = {
        {"infinity on x", {{kInf, 1, 2}, {0, 0, 0}, {1, 1, 1}}, {0, 0, 0}, {1, 1, 2}},
        {"minus infinity on y", {{0, -kInf, 0}, {1, 2, 3}, {2, 3, 4}}, {0, 2, 0}, {2, 3, 4}},
        {"NaN on z", {{0, 0, kNaN}, {1, 2, 3}, {2, 3, 4}}, {0, 0, 3}, {2, 3, 4}},
        {"no finite z at all",
         {{0, 0, kNaN}, {1, 1, kInf}, {2, 2, -kInf}},
         {0, 0, 1e10},
         {2, 2, -1e10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FacetRecorder rec;
        double p[3][3];
        for (int v = 0; v < 3; ++v)
            for (int a = 0; a < 3; ++a) p[v][a] = c.p[v][a];
        KeLP_add_facet(p[0], p[1], p[2], 0, rec.octree());
        expect_box(rec.octree(), c.lo, c.hi);
        EXPECT_EQ(rec.facets().size(), 1u);  // the facet itself still goes to the callback
    }
}

TEST(FacetInput, NullVertexOrHandleDoesNothing) {
    FacetRecorder rec;
    double a[3] = {0, 0, 0}, b[3] = {1, 1, 1};
    KeLP_add_facet(nullptr, a, b, 0, rec.octree());
    KeLP_add_facet(a, nullptr, b, 0, rec.octree());
    KeLP_add_facet(a, b, nullptr, 0, rec.octree());
    // With no handle there is nothing to inspect, so this call only has to return without touching
    // the recorder's octree.
    KeLP_add_facet(a, b, a, 0, nullptr);
    EXPECT_TRUE(rec.facets().empty());
    // An empty box is inverted, its minimum above its maximum, which shows that not even the valid
    // vertices of the refused facets were counted.
    const double lo[3] = {1e10, 1e10, 1e10}, hi[3] = {-1e10, -1e10, -1e10};
    expect_box(rec.octree(), lo, hi);
}

TEST(FacetInput, KeepsNothingAndWorksWithoutACallback) {
    Octree *o = KeLP_initialize_octree();
    double a[3] = {0, 0, 0}, b[3] = {1, 2, 3}, c[3] = {-1, 0, 5};
    // Both totals are read before the call, so a facet stored in a way that makes either arena
    // grow shows up as a difference.
    int64_t record_bytes = o->record_arena->total_bytes;
    int64_t scene_bytes = o->scene_arena->total_bytes;
    KeLP_add_facet(a, b, c, 3, o);
    EXPECT_EQ(o->record_arena->total_bytes, record_bytes);
    EXPECT_EQ(o->scene_arena->total_bytes, scene_bytes);
    const double lo[3] = {-1, 0, 0}, hi[3] = {1, 2, 5};
    expect_box(o, lo, hi);
    KeLP_free(o);
}

// A log of callback calls that tells which callback got which facet with
// which user data.
struct Call {
    int callback;
    const double *p[3];
    int tag;
    void *user_data;
};
// Entries hold bare pointers into the arrays of the running test, so they must be compared before
// those arrays go out of scope.
std::vector<Call> calls;

// N is built into the function, so each instance has its own address and its log entries name the
// callback that ran, independently of the user data.
template <int N>
void log_facet(const double *p0, const double *p1, const double *p2, int tag, void *user_data) {
    calls.push_back({N, {p0, p1, p2}, tag, user_data});
}

TEST(FacetCallback, IsPerOctreeAndCanBeReplacedAndUnset) {
    // The log is global and outlives a test, while the number of calls is checked exactly below.
    calls.clear();
    Octree *first = KeLP_initialize_octree();
    Octree *second = KeLP_initialize_octree();
    // Only the addresses of these two matter, as user data to be handed back unchanged.
    int data1 = 0, data2 = 0;
    double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    double q[4][3] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    double *square[4] = {q[0], q[1], q[2], q[3]};

    KeLP_add_facet(a, b, c, 1, first);  // before any callback: nobody hears it
    KeLP_set_facet_callback(&log_facet<1>, &data1, first);
    KeLP_add_facet(a, b, c, 2, first);
    KeLP_add_facet(c, b, a, 3, second);  // the other octree has none
    EXPECT_EQ(KeLP_add_polygon(4, square, 4, first), 2);
    KeLP_set_facet_callback(&log_facet<2>, &data2, first);
    KeLP_add_facet(b, c, a, 5, first);
    first->locked = 1;  // the callback hears a locked octree too
    KeLP_add_facet(a, c, b, 6, first);
    first->locked = 0;
    // The null callback alone unsets it, even with user data that is not null.
    KeLP_set_facet_callback(nullptr, &data1, first);
    KeLP_add_facet(a, b, c, 7, first);

    struct Expected {
        int callback;
        const double *p[3];
        int tag;
        void *user_data;
    };
    // Tags 1, 3 and 7 must be missing: they were sent before a callback was set, to the octree
    // without one, and after the callback was unset.
    const Expected expected[] = {
        {1, {a, b, c}, 2, &data1},
        {1, {q[1], q[0], q[3]}, 4, &data1},  // the unit square's two facets, in order
        {1, {q[1], q[3], q[2]}, 4, &data1},
        {2, {b, c, a}, 5, &data2},
        {2, {a, c, b}, 6, &data2},
    };
    // The loop indexes expected by the size of calls, so a different length has to stop the test
    // here.
    ASSERT_EQ(calls.size(), std::size(expected));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(calls[i].callback, expected[i].callback);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(calls[i].p[k], expected[i].p[k]) << "corner " << k;
        EXPECT_EQ(calls[i].tag, expected[i].tag);
        EXPECT_EQ(calls[i].user_data, expected[i].user_data);
    }
    // Every facet widened the box, heard or not.
    const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    // The triangle gives the lower z of 0 and the square, at z = 1, the upper one.
    expect_box(first, lo, hi);
    KeLP_free(first);
    KeLP_free(second);
}

TEST(FacetCallback, NullHandleIsRefusedWithTheError) {
    // The capture has to exist before the call, or the message would be written before anything
    // collects it.
    kelp_test::CapturedStreams streams;
    KeLP_set_facet_callback(&log_facet<1>, nullptr, nullptr);
    EXPECT_EQ(streams.error.text(), kelp_test::error_text("KeLP_set_facet_callback"));
    EXPECT_EQ(streams.warning.text(), "");
}

}  // namespace
