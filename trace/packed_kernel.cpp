// The plain C++ pre-filter, and the choice of the widest kernel the CPU runs.
#include "trace/packed_kernel.h"

#include <atomic>
#include <cmath>

#include "trace/cpu_features.h"

namespace kelp {
namespace {

// Whether the ray may hit lane j. Every test is written as "reject when
// this holds", so that a NaN keeps the lane; the SIMD kernels compute the
// same expressions, four or eight lanes at a time.
bool lane_may_hit(const float *lanes, int stride, int j, const PackedWindow &w) {
    auto at = [&](int k) { return lanes[k * stride + j]; };
    const float nx = at(kLaneNormalX), ny = at(kLaneNormalY), nz = at(kLaneNormalZ);
    const float denom = nx * w.direction[0] + ny * w.direction[1] + nz * w.direction[2];
    const float offset = at(kLaneOffset);
    const float plane = nx * w.origin[0] + ny * w.origin[1] + nz * w.origin[2] + offset;
    const float r = 1.0f / denom;
    const float s = -plane * r;
    const float ar = std::fabs(r), as = std::fabs(s);
    // Where the plane is met, to within h: too grazing to tell, keep it.
    const float x = w.denom_error * ar;
    if (!(x <= 0.25f)) return true;
    const float slack = w.plane_slack + kPackedOffsetError * std::fabs(offset);
    const float h =
        ((slack + w.denom_error * as) * ar * (1.0f + 1.5f * x) + kPackedDistanceError * as) *
        1.0001f;
    if (s - h > w.span) return false;
    if (s + h < 0.0f) return false;
    const float px = w.origin[0] + s * w.direction[0];
    const float py = w.origin[1] + s * w.direction[1];
    const float pz = w.origin[2] + s * w.direction[2];
    const float cu = at(kLaneEdgeUConst), cv = at(kLaneEdgeVConst);
    const float du = at(kLaneEdgeUX) * px + at(kLaneEdgeUY) * py + at(kLaneEdgeUZ) * pz + cu;
    const float dv = at(kLaneEdgeVX) * px + at(kLaneEdgeVY) * py + at(kLaneEdgeVZ) * pz + cv;
    const float larger_constant = std::fabs(cu) > std::fabs(cv) ? std::fabs(cu) : std::fabs(cv);
    const float m = at(kLaneScale) * (w.edge_slack + w.dir_max * (h + kPackedPointError * as)) +
                    kPackedConstantError * larger_constant;
    if (std::fabs(du) > kPackedEdgeBound + m) return false;
    if (std::fabs(dv) > kPackedEdgeBound + m) return false;
    if (du + dv > kPackedSumBound + 2.0001f * m) return false;
    return true;
}

}  // namespace

void packed_filter_scalar(const float *lanes, int stride, int first, int count,
                          const PackedWindow &window, uint32_t *bits) {
    for (int w = 0; w < (count + 31) / 32; ++w) bits[w] = 0;
    for (int j = 0; j < count; ++j)
        if (lane_may_hit(lanes, stride, first + j, window)) bits[j >> 5] |= uint32_t(1) << (j & 31);
}

namespace {
std::atomic<PackedFilter> chosen_by_test{nullptr};
}  // namespace

PackedFilter packed_filter() {
    static const PackedFilter widest = [] {
        if (packed_filter_avx2 && cpu_has_avx2_fma()) return packed_filter_avx2;
        if (packed_filter_sse2) return packed_filter_sse2;
        return static_cast<PackedFilter>(&packed_filter_scalar);
    }();
    PackedFilter test = chosen_by_test.load(std::memory_order_relaxed);
    return test ? test : widest;
}

void choose_packed_filter(PackedFilter filter) {
    chosen_by_test.store(filter, std::memory_order_relaxed);
}

}  // namespace kelp
