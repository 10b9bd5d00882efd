// The packed layout's pre-filter against the exact test it stands in front
// of: on triangles of every size, near and far from the coordinate origin,
// slivers among them, and rays that graze edges, corners and planes, with
// windows that end right at the hit, no kernel may leave out a lane that
// hit_triangle accepts; and each must still leave out clear misses.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "frame/arena.h"
#include "packed_kernels.h"
#include "scene/surface_record.h"
#include "trace/packed_leaf.h"
#include "trace/triangle_hit.h"

using namespace kelp;

namespace {

using Kernel = kelp_test::PackedKernel;

double uniform(std::mt19937_64 &rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

void normalise(double v[3]) {
    double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int a = 0; a < 3; ++a) v[a] /= l;
}

// A triangle of about `size` near `at`: plain, a sliver (one corner almost
// on the opposite edge) or a needle (two corners almost together).
void random_triangle(std::mt19937_64 &rng, const double at[3], double size, double p[3][3]) {
    for (int v = 0; v < 3; ++v)
        for (int a = 0; a < 3; ++a) p[v][a] = at[a] + size * uniform(rng, -1, 1);
    switch (rng() % 4) {
    case 0: {  // sliver
        double k = uniform(rng, 0, 1), e = std::pow(10.0, uniform(rng, -7, -2));
        for (int a = 0; a < 3; ++a)
            p[2][a] = p[0][a] + k * (p[1][a] - p[0][a]) + e * size * uniform(rng, -1, 1);
        break;
    }
    case 1: {  // needle
        double e = std::pow(10.0, uniform(rng, -7, -2));
        for (int a = 0; a < 3; ++a) p[2][a] = p[1][a] + e * size * uniform(rng, -1, 1);
        break;
    }
    default:
        break;
    }
}

// Barycentric weights on or just around the triangle's border, where the
// exact test's tolerance decides.
void near_border(std::mt19937_64 &rng, double w[3]) {
    const double edge = 1e-6 * uniform(rng, -1.5, 1.5);
    switch (rng() % 4) {
    case 0:  // inside, anywhere
        w[0] = uniform(rng, 0, 1), w[1] = uniform(rng, 0, 1 - w[0]);
        break;
    case 1:  // along an edge
        w[0] = edge, w[1] = uniform(rng, 0, 1);
        break;
    case 2:  // at a corner
        w[0] = 1 + edge, w[1] = 1e-6 * uniform(rng, -1.5, 1.5);
        break;
    default:  // on the third edge, where the weights sum to 1
        w[0] = uniform(rng, 0, 1), w[1] = 1 - w[0] - edge;
        break;
    }
    if (rng() % 2) std::swap(w[0], w[1]);
    w[2] = 1 - w[0] - w[1];
}

// A lane the ray misses by far more than any rounding: not grazing, and
// its plane met well outside the window or well outside the triangle.
bool clear_miss(const SurfaceRecord *r, const RayView &ray, double lower, double upper) {
    const double *n = r->normal, *o = ray.origin, *d = ray.direction;
    const double denom = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    if (!(std::fabs(denom) >= 1e-3)) return false;
    const double t = -(n[0] * o[0] + n[1] * o[1] + n[2] * o[2] + r->offset) / denom;
    const double room = 1e-3 * (upper - lower);
    if (t < lower - room || t > upper + room) return true;
    double P[3];
    for (int a = 0; a < 3; ++a) P[a] = o[a] + t * d[a];
    const double u =
        r->edge_u[0] * P[0] + r->edge_u[1] * P[1] + r->edge_u[2] * P[2] + r->edge_u_const + 0.5;
    const double v =
        r->edge_v[0] * P[0] + r->edge_v[1] * P[1] + r->edge_v[2] * P[2] + r->edge_v_const + 0.5;
    return std::fmin(u, std::fmin(v, 1 - u - v)) < -1e-3;
}

struct Counts {
    long accepted = 0;      // lanes hit_triangle accepts
    long clear_misses = 0;  // lanes far from being hit
    long left_out = 0;      // clear misses a kernel left out, summed over kernels
};

// One block of `lanes` triangles around a target point, one ray aimed at
// the target with a window around its hit, every kernel against
// hit_triangle lane by lane.
void run_case(std::mt19937_64 &rng, const std::vector<Kernel> &kernels, Arena *arena,
              Counts &counts) {
    // Scenes of every scale: the margins are relative, above a tiny floor.
    const double unit = std::vector<double>{1, 1, 1, 1e-15, 1e15}[rng() % 5];
    const double far = unit * std::vector<double>{0, 1, 1e3, 1e6, 3e8}[rng() % 5];
    const double size = unit * std::pow(10.0, uniform(rng, -4, 2));
    double at[3];
    for (int a = 0; a < 3; ++a) at[a] = far * uniform(rng, -1, 1) + size * uniform(rng, -5, 5);

    const int lanes = 1 + static_cast<int>(rng() % 12);
    std::vector<const SurfaceRecord *> records;
    std::vector<std::array<std::array<double, 3>, 3>> corners;
    while (static_cast<int>(records.size()) < lanes) {
        double p[3][3];
        double near[3];
        for (int a = 0; a < 3; ++a) near[a] = at[a] + size * uniform(rng, -2, 2);
        random_triangle(rng, near, size * std::pow(10.0, uniform(rng, -1, 1)), p);
        const SurfaceRecord *r = build_surface_record(p[0], p[1], p[2], arena);
        if (!r) continue;
        records.push_back(r);
        corners.push_back({{{p[0][0], p[0][1], p[0][2]},
                            {p[1][0], p[1][1], p[1][2]},
                            {p[2][0], p[2][1], p[2][2]}}});
    }

    // The ray: at a point on or near the border of one triangle, from some
    // way off, sometimes nearly in the triangle's plane.
    const int target = static_cast<int>(rng() % lanes);
    double w[3], P[3];
    near_border(rng, w);
    for (int a = 0; a < 3; ++a)
        P[a] = w[0] * corners[target][0][a] + w[1] * corners[target][1][a] +
               w[2] * corners[target][2][a];
    double d[3];
    for (double &c : d) c = uniform(rng, -1, 1);
    if (rng() % 3 == 0) {  // grazing: along the plane, tilted by a little
        const double *n = records[target]->normal;
        double along = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
        double tilt = std::pow(10.0, uniform(rng, -9, -1));
        for (int a = 0; a < 3; ++a) d[a] = d[a] - along * n[a] + tilt * n[a];
    }
    if (rng() % 5 == 0) d[rng() % 3] = 0.0;  // axis-parallel on one axis
    normalise(d);
    const double back = size * std::pow(10.0, uniform(rng, -2, 4));
    RayView view{};
    for (int a = 0; a < 3; ++a) {
        view.origin[a] = P[a] - back * d[a];
        view.direction[a] = d[a];
    }
    view.ignored_surface = -1;

    // The window: around the target's exact distance, often ending at it.
    double t_exact = back, Q[3];
    hit_triangle(records[target], view, -1e300, 1e300, t_exact, Q);
    if (!std::isfinite(t_exact)) t_exact = back;
    const double leaf = size * std::pow(10.0, uniform(rng, -1, 1.5));
    double lower = t_exact - leaf * uniform(rng, 0, 1), upper = t_exact + leaf * uniform(rng, 0, 1);
    switch (rng() % 4) {
    case 0:
        upper = t_exact;
        break;
    case 1:
        lower = t_exact;
        break;
    default:
        break;
    }
    if (lower > upper) std::swap(lower, upper);

    // The block, centred inside the window as a leaf's would be.
    std::vector<double> memory(static_cast<size_t>(packed_block_bytes(lanes) / 8 + 1));
    double centre[3];
    const double k = uniform(rng, 0, 1);
    for (int a = 0; a < 3; ++a) centre[a] = view.origin[a] + (lower + k * (upper - lower)) * d[a];
    PackedBlock *b = start_packed_block(memory.data(), lanes, centre);
    for (int j = 0; j < lanes; ++j)
        set_packed_lane(b, j, j, const_cast<SurfaceRecord *>(records[static_cast<size_t>(j)]));
    const PackedWindow window = packed_window(*b, packed_ray(view.origin, view.direction),
                                              view.origin, view.direction, lower, upper);

    for (const Kernel &kernel : kernels) {
        uint32_t bits[kPackedChunk / 32];
        kernel.filter(b->lanes(), b->stride, 0, lanes, window, bits);
        for (int j = 0; j < lanes; ++j) {
            const bool kept = (bits[0] >> j & 1) || (b->always()[0] >> j & 1);
            double t, hit[3];
            if (hit_triangle(records[static_cast<size_t>(j)], view, lower, upper, t, hit)) {
                counts.accepted += &kernel == &kernels[0];
                ASSERT_TRUE(kept) << kernel.name << " left out a hit: lane " << j << " of " << lanes
                                  << ", offset " << far << ", size " << size << ", t " << t
                                  << " in [" << lower << ", " << upper << "]";
            } else if (clear_miss(records[static_cast<size_t>(j)], view, lower, upper)) {
                counts.clear_misses += &kernel == &kernels[0];
                counts.left_out += !kept;
            }
        }
    }
}

TEST(PackedFilter, NoKernelLeavesOutAHitTheExactTestAccepts) {
    std::vector<Kernel> kernels = kelp_test::packed_kernels_here();
    for (const Kernel &k : kernels) std::printf("kernel %s\n", k.name);
    if (kernels.size() < 3)
        std::printf("(the AVX2 kernel is not run: this CPU lacks AVX2 or FMA)\n");
    std::mt19937_64 rng(2024);
    Arena *arena = arena_create();
    Counts counts;
    for (int i = 0; i < 60000 && !HasFatalFailure(); ++i) {
        run_case(rng, kernels, arena, counts);
        if (i % 1000 == 999) arena_reset(arena);
    }
    arena_release(arena);
    free_chunks_release();
    EXPECT_GT(counts.accepted, 20000) << "the cases should mostly hit";
    // The margins are a few float units: nearly every clear miss goes.
    ASSERT_GT(counts.clear_misses, 20000);
    EXPECT_GT(counts.left_out, static_cast<long>(0.97 * counts.clear_misses * kernels.size()))
        << counts.left_out << " of " << counts.clear_misses * kernels.size()
        << " clear misses left out";
}

}  // namespace
