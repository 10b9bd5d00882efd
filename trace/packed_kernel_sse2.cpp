// The pre-filter four lanes at a time with SSE2, the baseline of every x86
// the library builds for (x86-64, and 32-bit x86 built with -msse2).
#include "trace/packed_kernel.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

namespace kelp {
namespace {

// Tests one ray against four triangles per step, using separate multiplications and additions.
// filter_sse2 copies the window into a Broadcast once per call, so that four_lanes finds each ray
// value already repeated in a register. four_lanes returns four bits, and eight such results fill
// one word of the output. The file offers its kernel through the pointer packed_filter_sse2, which
// packed_filter takes when the AVX2 kernel is absent or the CPU cannot run it.
struct Broadcast {
    __m128 ox, oy, oz, dx, dy, dz, span, plane_slack, denom_error, edge_slack, dir_max;
    explicit Broadcast(const PackedWindow &w)
        : ox(_mm_set1_ps(w.origin[0])),
          oy(_mm_set1_ps(w.origin[1])),
          oz(_mm_set1_ps(w.origin[2])),
          dx(_mm_set1_ps(w.direction[0])),
          dy(_mm_set1_ps(w.direction[1])),
          dz(_mm_set1_ps(w.direction[2])),
          span(_mm_set1_ps(w.span)),
          plane_slack(_mm_set1_ps(w.plane_slack)),
          denom_error(_mm_set1_ps(w.denom_error)),
          edge_slack(_mm_set1_ps(w.edge_slack)),
          dir_max(_mm_set1_ps(w.dir_max)) {}
};

inline __m128 dot3(__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
}

// Four lanes from lane j: a 4-bit mask of those that may be hit.
inline int four_lanes(const float *lanes, int stride, int j, const Broadcast &b) {
    auto at = [&](int k) { return _mm_loadu_ps(lanes + k * stride + j); };
    // Clears the sign bit, which is the absolute value of a float; a NaN stays a NaN.
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 nx = at(kLaneNormalX), ny = at(kLaneNormalY), nz = at(kLaneNormalZ);
    const __m128 denom = dot3(nx, ny, nz, b.dx, b.dy, b.dz);
    const __m128 plane = _mm_add_ps(dot3(nx, ny, nz, b.ox, b.oy, b.oz), at(kLaneOffset));
    const __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), denom);
    const __m128 s = _mm_sub_ps(_mm_setzero_ps(), _mm_mul_ps(plane, r));
    const __m128 ar = _mm_and_ps(r, abs_mask), as = _mm_and_ps(s, abs_mask);
    const __m128 x = _mm_mul_ps(b.denom_error, ar);
    // False for a NaN as well as for a large x, so a lane whose plane the ray grazes, or whose
    // denom is zero, escapes every rejection below.
    const __m128 boundable = _mm_cmple_ps(x, _mm_set1_ps(0.25f));
    __m128 h = _mm_add_ps(b.plane_slack, _mm_mul_ps(b.denom_error, as));
    h = _mm_mul_ps(_mm_mul_ps(h, ar),
                   _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_set1_ps(1.5f), x)));
    h = _mm_mul_ps(_mm_add_ps(h, _mm_mul_ps(_mm_set1_ps(kPackedDistanceError), as)),
                   _mm_set1_ps(1.0001f));
    // Here and below a comparison with a NaN yields no rejection. Nothing branches: rejections
    // gather in one mask, since the four lanes may fail at different tests.
    __m128 reject = _mm_or_ps(_mm_cmpgt_ps(_mm_sub_ps(s, h), b.span),
                              _mm_cmplt_ps(_mm_add_ps(s, h), _mm_setzero_ps()));
    const __m128 px = _mm_add_ps(b.ox, _mm_mul_ps(s, b.dx));
    const __m128 py = _mm_add_ps(b.oy, _mm_mul_ps(s, b.dy));
    const __m128 pz = _mm_add_ps(b.oz, _mm_mul_ps(s, b.dz));
    const __m128 cu = at(kLaneEdgeUConst), cv = at(kLaneEdgeVConst);
    const __m128 du =
        _mm_add_ps(dot3(at(kLaneEdgeUX), at(kLaneEdgeUY), at(kLaneEdgeUZ), px, py, pz), cu);
    const __m128 dv =
        _mm_add_ps(dot3(at(kLaneEdgeVX), at(kLaneEdgeVY), at(kLaneEdgeVZ), px, py, pz), cv);
    // Uncertainty along the ray and rounding of the point, added before dir_max and the lane's
    // scale turn them into an error of the edge functions.
    const __m128 reach = _mm_add_ps(h, _mm_mul_ps(_mm_set1_ps(kPackedPointError), as));
    const __m128 constant = _mm_max_ps(_mm_and_ps(cu, abs_mask), _mm_and_ps(cv, abs_mask));
    const __m128 m = _mm_add_ps(
        _mm_mul_ps(at(kLaneScale), _mm_add_ps(b.edge_slack, _mm_mul_ps(b.dir_max, reach))),
        _mm_mul_ps(_mm_set1_ps(kPackedConstantError), constant));
    // One limit serves both edges, because m uses the larger scale and the larger constant of the
    // two.
    const __m128 edge = _mm_add_ps(_mm_set1_ps(kPackedEdgeBound), m);
    reject = _mm_or_ps(reject, _mm_cmpgt_ps(_mm_and_ps(du, abs_mask), edge));
    reject = _mm_or_ps(reject, _mm_cmpgt_ps(_mm_and_ps(dv, abs_mask), edge));
    const __m128 sum =
        _mm_add_ps(_mm_set1_ps(kPackedSumBound), _mm_mul_ps(_mm_set1_ps(2.0001f), m));
    reject = _mm_or_ps(reject, _mm_cmpgt_ps(_mm_add_ps(du, dv), sum));
    // Rejected and boundable lanes have their sign bits set; inverting leaves the kept ones.
    // Rejections 0x2 give 0xD, and the final mask drops the bits above the four lanes.
    return ~_mm_movemask_ps(_mm_and_ps(reject, boundable)) & 0xF;
}

void filter_sse2(const float *lanes, int stride, int first, int count, const PackedWindow &window,
                 uint32_t *bits) {
    const Broadcast b(window);
    // Each word gathered in a register, so that its lanes' chains overlap.
    for (int word = 0; word < (count + 31) / 32; ++word) {
        const int end = count < 32 * word + 32 ? count : 32 * word + 32;
        uint32_t acc = 0;
        // j & 31 runs 0, 4, up to 28. The cast to unsigned comes before the shift because 0xF <<
        // 28 does not fit a signed int. With count 6 the second call covers lanes 4 to 7, and bits
        // 6 and 7 are to be ignored.
        for (int j = 32 * word; j < end; j += 4)
            acc |= static_cast<uint32_t>(four_lanes(lanes, stride, first + j, b)) << (j & 31);
        bits[word] = acc;
    }
}

}  // namespace

// An address constant, so the pointer is set before any code runs, including initialisers in other
// files.
const PackedFilter packed_filter_sse2 = &filter_sse2;

}  // namespace kelp

#else

namespace kelp {
// With this null, packed_filter falls back to the scalar kernel unless the AVX2 one was taken
// first.
const PackedFilter packed_filter_sse2 = nullptr;
}  // namespace kelp

#endif
