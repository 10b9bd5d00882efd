// The pre-filter eight lanes at a time with AVX2 and FMA, compiled for
// those instructions in this file alone and run only where the CPU has
// them (packed_filter).
#include "trace/packed_kernel.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

// Tests one ray against eight triangles per step and packs the answers into 32-bit words.
// filter_avx2 spreads the ray's window over registers once, as a Lanes<Wide>, then calls may_hit
// for each group of eight lanes and shifts its mask into place. Lanes holds the arithmetic and
// Wide the instructions, so the register width is known to Wide and to the loop's step. The
// pointer packed_filter_avx2 is the way in; when it is not null, the CPU must still be asked for
// AVX2 and FMA before a call.
#define KELP_AVX2 __attribute__((target("avx2,fma")))

namespace kelp {
namespace {

// The steps of lane_may_hit (trace/packed_kernel.cpp) on one register of
// lanes, through the operations of Ops.
template <class Ops>
struct Lanes {
    using V = typename Ops::V;
    V ox, oy, oz, dx, dy, dz, span, plane_slack, denom_error, edge_slack, dir_max;

    KELP_AVX2 explicit Lanes(const PackedWindow &w)
        : ox(Ops::set1(w.origin[0])),
          oy(Ops::set1(w.origin[1])),
          oz(Ops::set1(w.origin[2])),
          dx(Ops::set1(w.direction[0])),
          dy(Ops::set1(w.direction[1])),
          dz(Ops::set1(w.direction[2])),
          span(Ops::set1(w.span)),
          plane_slack(Ops::set1(w.plane_slack)),
          denom_error(Ops::set1(w.denom_error)),
          edge_slack(Ops::set1(w.edge_slack)),
          dir_max(Ops::set1(w.dir_max)) {}

    // A mask of the lanes from lane j that may be hit, one bit per lane. (A
    // macro, not a lambda, reads the arrays: a lambda would be compiled
    // without this function's target.)
    KELP_AVX2 int may_hit(const float *lanes, int stride, int j) const {
        const float *lane = lanes + j;
// The arrays lie stride floats apart, so one load takes value k of eight neighbouring lanes.
#define at(k) Ops::load(lane + (k)*stride)
        const V nx = at(kLaneNormalX), ny = at(kLaneNormalY), nz = at(kLaneNormalZ);
        // Fused steps round once where the scalar kernel rounds twice, so the two kernels can
        // differ on a borderline lane; the margins have to cover both.
        const V denom = Ops::fma(nz, dz, Ops::fma(ny, dy, Ops::mul(nx, dx)));
        const V offset = at(kLaneOffset);
        const V plane = Ops::fma(nz, oz, Ops::fma(ny, oy, Ops::fma(nx, ox, offset)));
        const V r = Ops::div(Ops::set1(1.0f), denom);
        const V s = Ops::neg_mul(plane, r);
        const V ar = Ops::abs(r), as = Ops::abs(s);
        const V x = Ops::mul(denom_error, ar);
        // x is the error of denom relative to denom itself. Above 0.25, or NaN, the ray is too
        // nearly parallel to the plane for h to mean anything, and the lane is kept whatever the
        // later tests say. A lane of zeros gives r infinite and ends here too.
        const V boundable = Ops::le(x, Ops::set1(0.25f));
        const V slack = Ops::fma(Ops::set1(kPackedOffsetError), Ops::abs(offset), plane_slack);
        V h = Ops::fma(denom_error, as, slack);
        // An error of x in denom stretches the reciprocal by at most 1 / (1 - x), and 1 + 1.5x
        // stays above that up to x = 0.25: 1.375 against 1.333.
        h = Ops::mul(Ops::mul(h, ar), Ops::fma(Ops::set1(1.5f), x, Ops::set1(1.0f)));
        h = Ops::mul(Ops::fma(Ops::set1(kPackedDistanceError), as, h), Ops::set1(1.0001f));
        // The true distance lies within h of s, so a lane goes only when that whole interval
        // misses [0, span]. With span 5, s = 5.1 and h = 0.2 the lane stays, since 4.9 is still
        // inside.
        V reject = Ops::bit_or(Ops::gt(Ops::sub(s, h), span), Ops::lt(Ops::add(s, h), Ops::zero()));
        const V px = Ops::fma(s, dx, ox), py = Ops::fma(s, dy, oy), pz = Ops::fma(s, dz, oz);
        const V cu = at(kLaneEdgeUConst), cv = at(kLaneEdgeVConst);
        const V du = Ops::fma(at(kLaneEdgeUZ), pz,
                              Ops::fma(at(kLaneEdgeUY), py, Ops::fma(at(kLaneEdgeUX), px, cu)));
        const V dv = Ops::fma(at(kLaneEdgeVZ), pz,
                              Ops::fma(at(kLaneEdgeVY), py, Ops::fma(at(kLaneEdgeVX), px, cv)));
        // How far the computed hit point may be off, per unit of direction: the doubt about the
        // distance plus the rounding of the point itself.
        const V reach = Ops::fma(Ops::set1(kPackedPointError), as, h);
        const V constant = Ops::max(Ops::abs(cu), Ops::abs(cv));
        const V m = Ops::fma(at(kLaneScale), Ops::fma(dir_max, reach, edge_slack),
                             Ops::mul(Ops::set1(kPackedConstantError), constant));
        const V edge = Ops::add(Ops::set1(kPackedEdgeBound), m);
        reject = Ops::bit_or(reject, Ops::gt(Ops::abs(du), edge));
        reject = Ops::bit_or(reject, Ops::gt(Ops::abs(dv), edge));
        // du and dv may each be off by m, hence twice m for their sum; the excess over 2 absorbs
        // rounding.
        const V sum = Ops::fma(Ops::set1(2.0001f), m, Ops::set1(kPackedSumBound));
        reject = Ops::bit_or(reject, Ops::gt(Ops::add(du, dv), sum));
#undef at
        // Only a rejection backed by a usable bound counts. The mask is then turned from rejected
        // to kept: rejections 0x05 give 0xFA. Without kAll the inversion would set bits above the
        // eighth and spill into later lanes of the word.
        return ~Ops::movemask(Ops::bit_and(reject, boundable)) & Ops::kAll;
    }
};

// The Ops of Lanes for eight floats. Each function carries the target attribute, without which the
// intrinsics could not be inlined into it.
struct Wide {
    using V = __m256;
    static constexpr int kAll = 0xFF;
    KELP_AVX2 static V set1(float f) { return _mm256_set1_ps(f); }
    KELP_AVX2 static V zero() { return _mm256_setzero_ps(); }
    // Unaligned load: j and stride need not be multiples of eight.
    KELP_AVX2 static V load(const float *p) { return _mm256_loadu_ps(p); }
    KELP_AVX2 static V add(V a, V b) { return _mm256_add_ps(a, b); }
    KELP_AVX2 static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    KELP_AVX2 static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    KELP_AVX2 static V div(V a, V b) { return _mm256_div_ps(a, b); }
    KELP_AVX2 static V max(V a, V b) { return _mm256_max_ps(a, b); }
    KELP_AVX2 static V fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    KELP_AVX2 static V neg_mul(V a, V b) { return _mm256_fnmadd_ps(a, b, _mm256_setzero_ps()); }
    KELP_AVX2 static V abs(V a) {
        return _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    }
    KELP_AVX2 static V bit_or(V a, V b) { return _mm256_or_ps(a, b); }
    KELP_AVX2 static V bit_and(V a, V b) { return _mm256_and_ps(a, b); }
    // Ordered comparisons are false when either side is NaN, which for gt and lt means no
    // rejection and for le means not boundable; both keep the lane.
    KELP_AVX2 static V gt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    KELP_AVX2 static V lt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    KELP_AVX2 static V le(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    KELP_AVX2 static int movemask(V a) { return _mm256_movemask_ps(a); }
};

KELP_AVX2 void filter_avx2(const float *lanes, int stride, int first, int count,
                           const PackedWindow &window, uint32_t *bits) {
    const Lanes<Wide> wide(window);
    // Each word of bits is gathered in a register: its lanes' chains of
    // operations then overlap instead of waiting on the previous store.
    for (int word = 0; word < (count + 31) / 32; ++word) {
        const int end = count < 32 * word + 32 ? count : 32 * word + 32;
        uint32_t acc = 0;
        // The last group may run past count. With count 35 the second word makes one call, for
        // lanes 32 to 39, and its bits 3 to 7 mean nothing.
        for (int j = 32 * word; j < end; j += 8)
            acc |= static_cast<uint32_t>(wide.may_hit(lanes, stride, first + j)) << (j & 31);
        bits[word] = acc;
    }
}

}  // namespace

// The extern declaration in the header gives this const external linkage; without it the name
// would be local to this file.
const PackedFilter packed_filter_avx2 = &filter_avx2;

}  // namespace kelp

#undef KELP_AVX2

#else

namespace kelp {
// Null makes packed_filter go on to the SSE2 kernel.
const PackedFilter packed_filter_avx2 = nullptr;
}  // namespace kelp

#endif
