// Worked polygons whose facets are known exactly, in order.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "facet_recorder.h"
#include "scene/polygon.h"
#include "scene/polygon_ring.h"

using kelp_test::Facet;
using kelp_test::FacetRecorder;

namespace {

using Point = std::array<double, 3>;
using Corners = std::array<int, 3>;  // indices into the polygon's vertices

// Runs small polygons through KeLP_add_polygon and checks the result, the facets with their corner
// order, and the box against values worked out by hand. In each case the facets are indices into
// its points, which WorkedPolygon turns into vertex pointers before comparing. A result of 2 means
// a complete cut, 1 a polygon passed on as a single triangle or a cut that stopped early, and 0
// that nothing was done. The PolygonInput tests then look at the projected ring, the arena use and
// the refused inputs.
struct Case {
    const char *name;
    std::vector<Point> points;
    int result;
    std::vector<Corners> facets;
};

// Indices count the points as given, repeats included, and name the first of a run. The square
// with repeats keeps points 0, 1, 4 and 5, so the plain square's facet 1, 0, 3 becomes 1, 0, 5.
// The result does not tell the number of facets: four collinear points give 2 with one facet, the
// hexagon 2 with four.
const Case kCases[] = {
    {"count 2", {{0, 0, 0}, {1, 0, 0}}, 0, {}},
    {"count 3 keeps the given order", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 1, {{0, 1, 2}}},
    {"unit square, reversed, convex mode",
     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
     2,
     {{1, 0, 3}, {1, 3, 2}}},
    {"L-shaped hexagon, general mode",
     {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}},
     2,
     {{3, 2, 1}, {3, 1, 0}, {4, 3, 0}, {4, 0, 5}}},
    {"four collinear points", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 2, {{2, 1, 3}}},
    // A point that repeats the one before it, or the first, is left out:
    // the ring is cut as the one without the repeats.
    {"square closed by its first vertex, cut as the square",
     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}},
     2,
     {{1, 0, 3}, {1, 3, 2}}},
    {"square with repeats, cut as the square",
     {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}},
     2,
     {{1, 0, 5}, {1, 5, 4}}},
    {"L-shaped hexagon closed by its first vertex, cut as the hexagon",
     {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}},
     2,
     {{3, 2, 1}, {3, 1, 0}, {4, 3, 0}, {4, 0, 5}}},
    {"bow tie closed by its first vertex, cut as the self-crossing quadrilateral",
     {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}},
     1,
     {}},
    {"three distinct points and repeats: one facet as given",
     {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
     1,
     {{0, 1, 3}}},
    {"two distinct points and repeats: nothing",
     {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}},
     0,
     {}},
    {"a triangle goes as given, repeats and all",
     {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}},
     1,
     {{0, 1, 2}}},
    // One ear is cut, then every ear left is blocked.
    {"no ear left after one cut",
     {{0, 2, 0}, {3, 2, 0}, {2, 2, 0}, {0, 0, 0}, {1, 1, 0}},
     1,
     {{0, 4, 3}}},
    // Loop removal leaves two edges, which have neither an ear nor a last
    // triangle.
    {"self-crossing quadrilateral", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, 1, {}},
};

class WorkedPolygon : public ::testing::TestWithParam<Case> {};

TEST_P(WorkedPolygon, GivesTheseFacetsInOrder) {
    const Case &c = GetParam();
    FacetRecorder rec;
    std::vector<Point> points = c.points;
    std::vector<double *> refs;
    // The loop must go by reference, since refs keeps pointers into the elements of points. For
    // the same reason points may not grow or shrink after this.
    for (Point &p : points) refs.push_back(p.data());

    const int tag = 42;
    EXPECT_EQ(KeLP_add_polygon(int(refs.size()), refs.data(), tag, rec.octree()), c.result);
    const std::vector<Facet> &got = rec.facets();
    // A wrong count has to stop the test, because the loop below uses the size of got to index the
    // expected facets.
    ASSERT_EQ(got.size(), c.facets.size());
    for (size_t f = 0; f < got.size(); ++f) {
        SCOPED_TRACE("facet " + std::to_string(f));
        // Comparing pointers tells apart vertices with equal coordinates, so taking the second of
        // two repeated points instead of the first fails.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(got[f].p[k], refs[c.facets[f][k]]) << "corner " << k;
        EXPECT_EQ(got[f].tag, tag);
    }
    double lo[3], hi[3];
    // The box is worked out from the facets received, not from the polygon's points, so a vertex
    // that no facet uses must not have widened it.
    kelp_test::expected_box(got, lo, hi);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(rec.octree()->scene.bbox_min[a], lo[a]);
        EXPECT_EQ(rec.octree()->scene.bbox_max[a], hi[a]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkedPolygon, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores here and
                             // wants each name once, so "count 2" becomes "count_2" and case names
                             // must still differ after this change. The cast matters because
                             // isalnum is undefined for negative char values.
                             for (const char *s = info.param.name; *s; ++s)
                                 name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
                             return name;
                         });

TEST(PolygonInput, CollinearStartPointDoesNotWidenTheBox) {
    FacetRecorder rec;
    double p[4][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    double *refs[4] = {p[0], p[1], p[2], p[3]};
    EXPECT_EQ(KeLP_add_polygon(4, refs, 0, rec.octree()), 2);
    // The only facet is 2, 1, 3, so the point at x = 0 reaches no facet and the box starts at 1.
    EXPECT_EQ(rec.octree()->scene.bbox_min[0], 1);
    EXPECT_EQ(rec.octree()->scene.bbox_max[0], 3);
}

TEST(PolygonInput, SquareProjectsOntoTheDocumentedAxes) {
    // N = (0, 0, -1), U = (0, -1, 0), V = (-1, 0, 0): u = -y, v = -x.
    Octree *o = KeLP_initialize_octree();
    double p[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    double *refs[4] = {p[0], p[1], p[2], p[3]};
    // The ring's nodes live in the octree's record_arena, so they may be read only until
    // KeLP_free.
    kelp::EdgeNode *e = kelp::build_ring(4, refs, o->record_arena).first;
    ASSERT_NE(e, nullptr);
    // Edge i starts at vertex i, and its head is the very node that the next edge has as its tail,
    // so both edges see the same cut_count and projection.
    for (int i = 0; i < 4; ++i, e = e->next) {
        EXPECT_EQ(e->tail->point, refs[i]);
        EXPECT_EQ(e->tail->cut_count, 0);
        // Negating a coordinate of 0 gives -0.0, which still compares equal to 0.0. For the vertex
        // (1, 0, 0) this expects u = 0 and, on the next line, v = -1.
        EXPECT_EQ(e->tail->u, -p[i][1]) << i;
        EXPECT_EQ(e->tail->v, -p[i][0]) << i;
        EXPECT_EQ(e->head, e->next->tail);
    }
    KeLP_free(o);
}

// The work nodes come from record_arena in two blocks, one per kind, and a
// triangle needs none.
TEST(PolygonInput, WorkNodesComeFromRecordArenaInTwoBlocks) {
    Octree *o = KeLP_initialize_octree();
    double p[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 2, 1}};
    double *refs[5] = {p[0], p[1], p[2], p[3], p[4]};
    kelp::Arena *arena = o->record_arena;
    ASSERT_EQ(KeLP_add_polygon(3, refs, 0, o), 1);
    // The triangle goes first, while the arena is still empty, so a single node taken for it would
    // leave a chunk here.
    EXPECT_EQ(arena->chunks, nullptr);
    ASSERT_EQ(KeLP_add_polygon(5, refs, 0, o), 2);
    ASSERT_NE(arena->chunks, nullptr);
    int64_t used = arena->used_words;
    // used_words counts units of four bytes, hence the division. The 2 words on top come with the
    // first chunk and not with each polygon, as the next polygon adds exactly its nodes.
    EXPECT_EQ(used, 2 + 5 * int64_t(sizeof(kelp::VertexNode) + sizeof(kelp::EdgeNode)) / 4);
    ASSERT_EQ(KeLP_add_polygon(4, refs, 0, o), 2);
    // The count goes on from the five-vertex polygon, so its nodes are not given back when that
    // call ends.
    EXPECT_EQ(arena->used_words - used,
              4 * int64_t(sizeof(kelp::VertexNode) + sizeof(kelp::EdgeNode)) / 4);
    KeLP_free(o);
}

TEST(PolygonInput, RefusedInputsDoNothing) {
    FacetRecorder rec;
    double p[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The null is at index 2, so with_null + 1 read as a triangle is p[1], null, p[3] and covers
    // the path for three vertices too.
    double *with_null[4] = {p[0], p[1], nullptr, p[3]};
    double *refs[4] = {p[0], p[1], p[2], p[3]};
    struct Refusal {
        const char *name;
        int count;
        double **vertices;
        Octree *octree;
    };
    // Apart from the one thing its name tells, each entry is a valid call, so the 0 can come only
    // from that refusal.
    const Refusal cases[] = {
        {"negative count", -1, refs, rec.octree()},
        {"count 0", 0, refs, rec.octree()},
        {"null array", 4, nullptr, rec.octree()},
        {"null entry", 4, with_null, rec.octree()},
        {"null entry in a triangle", 3, with_null + 1, rec.octree()},
        {"null handle", 4, refs, nullptr},
        // Refused before the array is read: the sanitizer build would catch
        // a read past its four entries.
        {"count above the bound", kelp::kMaxPolygonVertices + 1, refs, rec.octree()},
        {"count INT_MAX", INT_MAX, refs, rec.octree()},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeLP_add_polygon(c.count, c.vertices, 0, c.octree), 0);
    }
    // These checks come after all the refusals, since none may leave a trace: no facet heard, no
    // work node taken from the arena, and the x ends still those of an empty box.
    EXPECT_TRUE(rec.facets().empty());
    EXPECT_EQ(rec.octree()->record_arena->chunks, nullptr);
    EXPECT_EQ(rec.octree()->scene.bbox_min[0], 1e10);
    EXPECT_EQ(rec.octree()->scene.bbox_max[0], -1e10);
}

}  // namespace
