// Sorting a triangle into a node's octants, against an exact overlap test.
#include <cmath>
#include <limits>
#include <random>

#include "classify_reference.h"
#include "octree/classify.h"
#include "scene/surface_record.h"
#include "octree_util.h"

using namespace kelp;
using kelp_test::HostScene;
using kelp_test::OctreeScope;
using kelp_test::Triangle;
using kelp_test::Vec;

namespace {

// Classifies triangles in a unit node at the origin (half 0.999999, so
// that node coordinates are the normalised ones).
struct UnitNode {
    OctreeScope s;
    HostScene scene;
    const double centre[3] = {0, 0, 0};
    const double half = 0.999999;

    int add(Vec a, Vec b, Vec c) {
        scene.add(a, b, c);
        return static_cast<int>(scene.triangles.size()) - 1;
    }
    void declare() { scene.declare(s.o); }
    int classify(int i) { return classify_surface(i, centre, half, s.o); }
    bool record_built(int i) { return surface_slot(s.o, i) != nullptr; }
};

TEST(Classify, TriangleInsideOneOctantGetsOnlyThatChild) {
    UnitNode n;
    int t = n.add({0.2, -0.3, 0.4}, {0.7, -0.8, 0.5}, {0.3, -0.1, 0.9});  // x up, y down, z up
    n.declare();
    long before = n.scene.calls();
    EXPECT_EQ(n.classify(t), 1 << 5);
    EXPECT_EQ(n.scene.calls() - before, 1);
    EXPECT_FALSE(n.record_built(t));  // the vertices alone decided
}

TEST(Classify, TriangleInAMidPlaneReachesBothSides) {
    UnitNode n;
    int t = n.add({0, 0.2, 0.2}, {0, 0.8, 0.2}, {0, 0.2, 0.8});
    n.declare();
    EXPECT_EQ(n.classify(t), (1 << 6) | (1 << 7));
}

TEST(Classify, TriangleOutsideTheCubeGetsNothing) {
    UnitNode n;
    int t = n.add({2, 2, 0}, {3, 2, 0}, {2, 3, 0});
    n.declare();
    EXPECT_EQ(n.classify(t), 0);
}

// The plane x + y + z = 0.5 crosses every child but child 0, which lies
// wholly below it; no vertex is inside the cube.
TEST(Classify, LargeTriangleGetsWhatItsPlaneDoesNotExclude) {
    UnitNode n;
    int t = n.add({10, -5, -4.5}, {-5, 10, -4.5}, {-4.5, -4.5, 9.5});
    n.declare();
    EXPECT_EQ(n.classify(t), 0xFE);
    EXPECT_TRUE(n.record_built(t));
}

TEST(Classify, DegenerateTrianglesArePlacedByTheirVerticesOnly) {
    UnitNode n;
    int in_one = n.add({0.1, 0.1, 0.1}, {0.2, 0.2, 0.2}, {0.3, 0.3, 0.3});
    int two_children = n.add({0.5, 0.5, -0.5}, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.6});
    int through_centre = n.add({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, {0.25, 0.25, 0.25});
    int point = n.add({-0.5, 0.5, 0}, {-0.5, 0.5, 0}, {-0.5, 0.5, 0});
    n.declare();
    EXPECT_EQ(n.classify(in_one), 1 << 7);
    EXPECT_EQ(n.classify(two_children), (1 << 3) | (1 << 7));
    EXPECT_EQ(n.classify(through_centre), 0);
    EXPECT_EQ(n.classify(point), 0);  // on the z mid-plane: nothing decides it
}

// Dyadic coordinates keep the separating-axis oracle exact. Vertices lie on
// a grid of 1/16 of the half edge, out to 2.5 half edges, so that they fall
// inside, outside, on the faces and on the mid-planes.
TEST(Classify, EveryChildTheTriangleMeetsIsInTheMask) {
    const unsigned seed = 31337;
    std::mt19937 rng(seed);
    HostScene scene;
    struct Query {
        Vec centre;
        double half;
    };
    std::vector<Query> queries;
    const double halves[] = {0.25, 1, 8};
    while (scene.triangles.size() < 60000) {
        Query q;
        q.half = halves[rng() % 3];
        for (int a = 0; a < 3; ++a) q.centre[a] = (static_cast<int>(rng() % 41) - 20) / 4.0;
        // Small, medium and large triangles around the node.
        int spread = 8 << (rng() % 3);
        Vec p[3];
        Vec anchor;
        for (int a = 0; a < 3; ++a) anchor[a] = static_cast<int>(rng() % 49) - 24;
        for (Vec &v : p)
            for (int a = 0; a < 3; ++a) {
                double k = anchor[a] + static_cast<int>(rng() % (2 * spread + 1)) - spread;
                k = std::max(-40.0, std::min(40.0, k));
                v[a] = q.centre[a] + q.half * k / 16;
            }
        scene.add(p[0], p[1], p[2]);
        queries.push_back(q);
    }
    OctreeScope s;
    scene.declare(s.o);
    int met = 0, skipped = 0;
    for (size_t i = 0; i < scene.triangles.size(); ++i) {
        const Triangle &t = scene.triangles[i];
        if (get_surface_record(static_cast<int>(i), s.o) ==
            reinterpret_cast<void *>(kSlotDegenerate)) {
            ++skipped;  // degenerate: placed by the vertices only
            continue;
        }
        const Query &q = queries[i];
        int mask = classify_surface(static_cast<int>(i), q.centre.data(), q.half, s.o);
        for (int c = 0; c < 8; ++c) {
            Vec lo, hi;
            kelp_test::child_box(q.centre, q.half, c, lo, hi);
            if (!kelp_test::triangle_meets_box(t, lo, hi)) continue;
            ++met;
            ASSERT_TRUE(mask & (1 << c))
                << "seed " << seed << " triangle " << i << " child " << c << " mask " << mask
                << " centre " << q.centre[0] << "," << q.centre[1] << "," << q.centre[2] << " half "
                << q.half << " p0 " << t[0][0] << "," << t[0][1] << "," << t[0][2] << " p1 "
                << t[1][0] << "," << t[1][1] << "," << t[1][2] << " p2 " << t[2][0] << ","
                << t[2][1] << "," << t[2][2];
        }
    }
    EXPECT_GT(met, 50000);
    EXPECT_LT(skipped, 6000);
}

// The mask is conservative but not loose: a triangle strictly inside one
// child (more than 1e-6 of the half edge from its faces) gets exactly it,
// whatever its size and place.
TEST(Classify, TriangleInsideAChildGetsExactlyThatChild) {
    const unsigned seed = 99;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.001, 0.998);
    HostScene scene;
    std::vector<int> expected;
    for (int i = 0; i < 5000; ++i) {
        int c = static_cast<int>(rng() % 8);
        Vec p[3];
        for (Vec &v : p)
            for (int a = 0; a < 3; ++a) v[a] = ((c >> a) & 1) ? u(rng) : -u(rng);
        scene.add(p[0], p[1], p[2]);
        expected.push_back(1 << c);
    }
    OctreeScope s;
    scene.declare(s.o);
    const double centre[3] = {0, 0, 0};
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(classify_surface(i, centre, 1.0, s.o), expected[static_cast<size_t>(i)])
            << "seed " << seed << " triangle " << i;
}

// Triangles made to sit on the test's edges: vertices on the mid-planes,
// the faces and the 1e-6 bands around them (each a few ulps either side),
// edges along the faces, degenerate triangles (points, two equal vertices,
// collinear ones), non-finite and huge coordinates, and plain random ones,
// in nodes of random centre and size.
struct EdgeCaseTriangles {
    std::mt19937_64 rng;
    explicit EdgeCaseTriangles(uint64_t seed) : rng(seed) {}

    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    }
    // A normalised coordinate: often one of the values where the test
    // changes its answer, nudged by a few ulps.
    double coordinate() {
        static const double kMarks[] = {0, 1e-6, -1e-6, 1, -1, 0.999999, -0.999999, 0.5, -0.5, 2};
        double c;
        switch (rng() % 4) {
        case 0:
            c = uniform(-1.5, 1.5);
            break;
        case 1:
            c = uniform(-3, 3) * 1e-6;
            break;
        default:
            c = kMarks[rng() % (sizeof kMarks / sizeof kMarks[0])];
        }
        for (int k = static_cast<int>(rng() % 7) - 3; k != 0; k += k > 0 ? -1 : 1)
            c = std::nextafter(c, k > 0 ? HUGE_VAL : -HUGE_VAL);
        return c;
    }
    Vec point() { return {coordinate(), coordinate(), coordinate()}; }

    // Normalised vertices; the caller maps them into its node.
    Triangle triangle() {
        Triangle t{point(), point(), point()};
        switch (rng() % 10) {
        case 0:  // a point
            t[1] = t[2] = t[0];
            break;
        case 1:  // two equal vertices
            t[2] = t[rng() % 2];
            break;
        case 2: {  // collinear
            double f = uniform(-2, 2);
            for (int a = 0; a < 3; ++a) t[2][a] = t[0][a] + f * (t[1][a] - t[0][a]);
            break;
        }
        case 3: {  // an edge in a face or a mid-plane
            int a = static_cast<int>(rng() % 3);
            double wall = (rng() % 3) - 1.0;
            t[0][a] = t[1][a] = wall;
            break;
        }
        case 4:  // one axis flat in the mid-plane
            for (Vec &v : t) v[rng() % 3 == 0 ? 0 : 2] = 0;
            break;
        case 5: {  // not finite, or far beyond the node
            static const double kFar[] = {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL,
                                          -HUGE_VAL, 1e300, -1e120};
            t[rng() % 3][rng() % 3] = kFar[rng() % 5];
            break;
        }
        case 6:  // small, around a point of the cube
            for (int i = 1; i < 3; ++i)
                for (int a = 0; a < 3; ++a) t[i][a] = t[0][a] + uniform(-1e-5, 1e-5);
            break;
        default:
            break;
        }
        return t;
    }
};

// The library's classification answers exactly as the plain step-by-step
// test does, on every kind of triangle and node, and builds a record for
// exactly the same surfaces; it asks for the vertices once, the record
// (when one is needed) coming from that same call.
TEST(Classify, AnswersAsTheStepByStepTestOnEdgeCases) {
    const uint64_t seed = 2024;
    EdgeCaseTriangles gen(seed);
    HostScene scene;
    struct Node {
        double centre[3];
        double half;
    };
    std::vector<Node> nodes;
    const int count = 200000;
    for (int i = 0; i < count; ++i) {
        Node n;
        n.half = std::ldexp(gen.uniform(0.5, 1), static_cast<int>(gen.rng() % 40) - 20);
        for (double &c : n.centre) c = gen.uniform(-100, 100);
        Triangle t = gen.triangle();
        for (Vec &v : t)
            for (int a = 0; a < 3; ++a) v[a] = n.centre[a] + v[a] * n.half / 0.999999;
        scene.add(t[0], t[1], t[2]);
        nodes.push_back(n);
    }
    OctreeScope library, reference;
    scene.declare(library.o);
    scene.declare(reference.o);
    int straddling = 0, empty = 0;
    for (int i = 0; i < count; ++i) {
        const Node &n = nodes[static_cast<size_t>(i)];
        const Triangle &t = scene.triangles[static_cast<size_t>(i)];
        const double v[3][3] = {
            {t[0][0], t[0][1], t[0][2]}, {t[1][0], t[1][1], t[1][2]}, {t[2][0], t[2][1], t[2][2]}};
        int expected = classify_reference::reference_classify(i, v, n.centre, n.half, reference.o);
        long before = scene.calls();
        int mask = classify_surface(i, n.centre, n.half, library.o);
        ASSERT_EQ(mask, expected) << "seed " << seed << " triangle " << i;
        ASSERT_EQ(scene.calls() - before, 1) << "triangle " << i;
        empty += mask == 0;
        void *mine = surface_slot(library.o, i), *theirs = surface_slot(reference.o, i);
        ASSERT_EQ(mine != nullptr, theirs != nullptr) << "triangle " << i;
        if (!theirs) continue;
        // Built from the vertices of that one call: the same values, or
        // the same degenerate mark.
        ++straddling;
        const auto *degenerate = reinterpret_cast<void *>(kSlotDegenerate);
        ASSERT_EQ(mine == degenerate, theirs == degenerate) << "triangle " << i;
        if (theirs != degenerate) {
            ASSERT_EQ(std::memcmp(mine, theirs, sizeof(SurfaceRecord)), 0) << "triangle " << i;
        }
    }
    EXPECT_GT(straddling, count / 5);
    EXPECT_GT(empty, count / 50);
}

}  // namespace
