// The packed layout's pre-filter: which triangles of a leaf a ray may hit,
// several at a time in single precision.
//
// A block holds, per triangle ("lane"), thirteen floats taken from its
// SurfaceRecord, in structure-of-arrays order: array k holds value k of
// every lane, and the arrays follow each other `stride` floats apart; the
// last is followed by kPackedPadding floats, so that a SIMD load of the
// last lanes stays inside the block (what it reads past them is ignored):
//
//   normal x y z, plane offset, edge_u x y z, constant, edge_v x y z,
//   constant, scale (the larger of the two edge functions' |coefficients|
//   summed)
//
// Offsets and constants are taken relative to the block's centre, so that
// the floats keep their precision near the leaf. A kernel marks a lane
// that may be hit; it may mark more (the exact test decides), but never
// leaves out one that hit_triangle could accept in the window, which the
// margins of PackedWindow (packed_window, trace/packed_leaf.h) guarantee. A
// NaN or an infinity anywhere marks the lane.
#pragma once

#include <cstdint>

namespace kelp {

enum PackedArray {
    kLaneNormalX,
    kLaneNormalY,
    kLaneNormalZ,
    kLaneOffset,
    kLaneEdgeUX,
    kLaneEdgeUY,
    kLaneEdgeUZ,
    kLaneEdgeUConst,
    kLaneEdgeVX,
    kLaneEdgeVY,
    kLaneEdgeVZ,
    kLaneEdgeVConst,
    kLaneScale,
    kLaneArrays
};

// One ray in one leaf, as the kernels read it: the ray's point at the
// window's lower end relative to the block's centre, its direction, the
// window's length, and the margins that cover every rounding between the
// exact double test and these floats.
struct PackedWindow {
    float origin[3];
    float direction[3];
    float span;         // the window [lower, upper] is s in [0, span] from origin
    float plane_slack;  // |plane function| the exact test may still accept, plus its float
                        // error, but for each lane's own term
    float denom_error;  // bound on the float error of normal . direction
    float edge_slack;   // edge-function error per unit of a lane's scale, but for each
                        // lane's own term
    float dir_max;      // largest |direction| component
};

// Lanes tested per kernel call, at most.
constexpr int kPackedChunk = 256;
// Floats after the last array: a load of 8 from its last lane fits.
constexpr int kPackedPadding = 8;

// Marks in bits (bit b of word w: lane first + 32 w + b) the lanes of
// [first, first + count) that the ray may hit; count <= kPackedChunk. Bits
// past count are left undefined.
using PackedFilter = void (*)(const float *lanes, int stride, int first, int count,
                              const PackedWindow &window, uint32_t *bits);

// The kernels. Scalar is plain C++; SSE2 and AVX2 exist on x86 only (null
// elsewhere), and AVX2 runs only on a CPU that has AVX2 and FMA.
void packed_filter_scalar(const float *lanes, int stride, int first, int count,
                          const PackedWindow &window, uint32_t *bits);
extern const PackedFilter packed_filter_sse2;
extern const PackedFilter packed_filter_avx2;

// The widest kernel this CPU runs, chosen once, unless a test chose
// another with choose_packed_filter (null: back to the CPU's choice).
PackedFilter packed_filter();
void choose_packed_filter(PackedFilter filter);

// Units in the last place: of doubles and of floats.
constexpr double kPackedDoubleUnit = 1.0 / 9007199254740992.0;  // 2^-53
constexpr double kPackedFloatUnit = 1.0 / 16777216.0;           // 2^-24

// An absolute floor of the margins, above any error of subnormal floats.
constexpr double kPackedFloor = 1e-30;

// A non-negative double as a float no smaller than it (infinity beyond
// the floats), without a call: the factor outweighs the rounding.
inline float float_at_least(double x) { return static_cast<float>(x * (1.0 + 1.0 / 1048576.0)); }

// The tolerances of hit_triangle, widened by a few float units so that the
// float comparisons round in the safe direction.
constexpr float kPackedEdgeBound = 0.5000013f;  // |D|, |E| <= 0.500001
constexpr float kPackedSumBound = 1.2e-6f;      // D + E <= 1e-6
// Relative float error of the distance s, and of the hit point per unit of
// distance, as the kernels compute them.
constexpr float kPackedDistanceError = 3.0f / 16777216.0f;
constexpr float kPackedPointError = 10.0f / 16777216.0f;
// A lane's own share of the margins: of the plane function per unit of
// its |plane offset|, of the edge functions per unit of the larger
// |edge constant| (see packed_window).
constexpr float kPackedOffsetError = 9.0f / 16777216.0f;
constexpr float kPackedConstantError = 7.0f / 16777216.0f;

}  // namespace kelp
