// Sorting a triangle into a node's octants, against an exact overlap test.
#include <random>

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

}  // namespace
