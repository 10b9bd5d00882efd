// The module's thread engine without Python: a batch spread over several
// octrees answers as one octree traced row by row, and (in the
// ThreadSanitizer build) shares nothing it should not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "KeLP.h"
#include "bindings/python/src/queries.h"
#include "bindings/python/src/ray_setup.h"

using namespace kelp_python;

namespace {

// Hills of 2 x side x side triangles over the unit square.
struct Hills {
    std::vector<double> vertices;
    std::vector<int32_t> triangles;
    explicit Hills(int side) {
        for (int j = 0; j <= side; ++j)
            for (int i = 0; i <= side; ++i) {
                const double x = double(i) / side, y = double(j) / side;
                // Vertices go in row by row, side + 1 to a row, which the index arithmetic below
                // relies on.
                vertices.insert(vertices.end(), {x, y, 0.1 * std::sin(9 * x) * std::cos(7 * y)});
            }
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                // With side 10, cell i = 2, j = 1 gives a = 13, b = 14, c = 24, d = 25. Both
                // triangles share the diagonal from a to d and wind the same way.
                const int32_t a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
                triangles.insert(triangles.end(), {a, b, d, a, d, c});
            }
    }
    // The mesh is built from pointers into this object's vectors, so the Hills must outlive any
    // pool that uses it.
    Mesh mesh() const {
        return {vertices.data(), triangles.data(), int64_t(vertices.size() / 3),
                int64_t(triangles.size() / 3), VertexType::f64, IndexType::i32};
    }
};

struct Rays {
    std::vector<double> origins, directions;
    double limit = std::numeric_limits<double>::infinity();
    explicit Rays(int count) {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> unit(0, 1), spread(-1, 1);
        for (int i = 0; i < count; ++i) {
            origins.insert(origins.end(), {unit(random), unit(random), 0.5});
            // A ray drifts at most 0.3 per axis for each unit of descent: from z = 0.5 to the
            // lowest possible hill at -0.1 that is 0.18, so only rays starting near the border can
            // miss. The directions are not unit vectors, so unit_direction has real work to do.
            directions.insert(directions.end(), {0.3 * spread(random), 0.3 * spread(random), -1});
        }
    }
    // With the shared flag true, the queries read the limit at index 0 whatever the row. The
    // pointers, including the one to limit, hold only while this object lives.
    RayRows rows() const {
        return {origins.data(), directions.data(), &limit, true, int64_t(origins.size() / 3)};
    }
};

struct Hits {
    std::vector<double> t, points, normals, barycentrics;
    std::vector<int32_t> ids;
    explicit Hits(size_t n) : t(n), points(3 * n), normals(3 * n), barycentrics(3 * n), ids(n) {}
    HitRows rows() { return {t.data(), ids.data(), points.data(), normals.data(), barycentrics.data()}; }
    // Doubles are compared by their bytes because a miss stores NaN, which is unequal to itself
    // under ==. The ids go first: vectors of different lengths already differ there, so memcmp
    // does not run past a shorter one.
    bool operator==(const Hits &o) const {
        auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
            return std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
        };
        return ids == o.ids && same(t, o.t) && same(points, o.points) && same(normals, o.normals) &&
               same(barycentrics, o.barycentrics);
    }
};

constexpr OctreeSettings kPacked{-1, false, 0, true};

TEST(PythonEngine, BatchesOnSeveralOctreesAnswerAsOneOctreeRowByRow) {
    const Hills hills(60);
    const Rays rays(30000);
    const Mesh mesh = hills.mesh();

    // One octree, locked after the same seed, traced row by row.
    OctreePool single(mesh, kPacked);
    Octree *octree = single.octree(0, [] { return true; });
    Hits expected(rays.origins.size() / 3);
    int hit_count = 0;
    // Traces through the library directly instead of cast_rays, so the expected values do not
    // depend on the batch code. Misses must be filled exactly as store fills them.
    for (size_t i = 0; i < expected.t.size(); ++i) {
        Ray ray{}, hit{};
        double unit[3];
        ASSERT_TRUE(unit_direction(&rays.directions[3 * i], unit));
        ASSERT_TRUE(start_ray(ray, octree, &rays.origins[3 * i], unit, rays.limit));
        const bool found = KeLP_ray_trace(&ray, &hit);
        hit_count += found;
        expected.t[i] = found ? hit.hit_distance : std::numeric_limits<double>::infinity();
        expected.ids[i] = found ? hit.hit_surface : -1;
        for (int a = 0; a < 3; ++a) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            expected.points[3 * i + a] = found ? hit.origin[a] : nan;
            expected.normals[3 * i + a] = found ? hit.hit_normal[a] : nan;
            expected.barycentrics[3 * i + a] = found ? hit.hit_barycentric[a] : nan;
        }
    }
    // Two thirds of the rows must hit, or the comparisons below would mostly match misses with
    // misses.
    ASSERT_GT(hit_count, 20000);

    for (int threads : {1, 3, 6}) {
        SCOPED_TRACE(threads);
        OctreePool pool(mesh, kPacked);
        Hits got(expected.t.size());
        int64_t last_report = 0;
        ASSERT_TRUE(cast_rays(pool, rays.rows(), got.rows(), threads, [&](int64_t done) {
            last_report = done;
            return true;
        }));
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(last_report, int64_t(expected.t.size()));
        EXPECT_LE(pool.made().size(), size_t(threads));

        // A vector<bool> has no array of bool to write into, hence char. As the limit is infinite,
        // a row is occluded exactly when its nearest-hit query found a surface.
        std::vector<char> occluded(expected.t.size());
        ASSERT_TRUE(kelp_python::occluded(pool, rays.rows(), reinterpret_cast<bool *>(occluded.data()),
                                          threads, nullptr));
        for (size_t i = 0; i < occluded.size(); ++i)
            ASSERT_EQ(bool(occluded[i]), expected.ids[i] >= 0) << "row " << i;
    }
}

TEST(PythonEngine, AStoppedBatchEndsEarlyWithEachRowTracedAtMostOnce) {
    const Hills hills(10);
    OctreePool pool(hills.mesh(), kPacked);
    const int64_t rows = 200000;  // 782 chunks of 2 ms each: about 0.4 s on 4 workers
    // Atomic because the workers increment from several threads; a count of 2 would reveal a row
    // handed out twice.
    std::vector<std::atomic<int>> traced(rows);
    int reports = 0;
    const bool completed = run_batch(
        pool, rows, 4,
        [&](Octree *, int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) traced[i]++;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        [&](int64_t) { return ++reports > 1; });  // stops at its first report
    EXPECT_FALSE(completed);
    EXPECT_EQ(reports, 1);
    int64_t once = 0;
    for (const std::atomic<int> &t : traced) {
        ASSERT_LE(t.load(), 1);
        once += t.load();
    }
    EXPECT_GT(once, 0);
    EXPECT_LT(once, rows);
    EXPECT_LE(pool.made().size(), 4u);
}

}  // namespace
