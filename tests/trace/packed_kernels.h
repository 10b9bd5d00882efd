// The packed layout's kernels this CPU runs, for tests that try each.
#pragma once

#include <vector>

#include "trace/cpu_features.h"
#include "trace/packed_kernel.h"
#include "trace/packed_leaf.h"

namespace kelp_test {

struct PackedKernel {
    const char *name;
    kelp::PackedFilter filter;
};

inline std::vector<PackedKernel> packed_kernels_here() {
    std::vector<PackedKernel> k{{"scalar", &kelp::packed_filter_scalar}};
    if (kelp::packed_filter_sse2) k.push_back({"sse2", kelp::packed_filter_sse2});
    if (kelp::packed_filter_avx2 && kelp::cpu_has_avx2_fma())
        k.push_back({"avx2", kelp::packed_filter_avx2});
    return k;
}

// Makes the packed layout use one kernel for its lifetime, and pack every
// leaf of at least `minimum` surfaces (0: as the library decides).
class PackedKernelScope {
  public:
    explicit PackedKernelScope(kelp::PackedFilter f, int minimum = 0) {
        kelp::choose_packed_filter(f);
        kelp::choose_packed_minimum(minimum);
    }
    ~PackedKernelScope() {
        kelp::choose_packed_filter(nullptr);
        kelp::choose_packed_minimum(0);
    }
    PackedKernelScope(const PackedKernelScope &) = delete;
    PackedKernelScope &operator=(const PackedKernelScope &) = delete;
};

}  // namespace kelp_test
