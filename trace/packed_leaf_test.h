// A leaf test of trace/leaf_tests.h run over the packed layout: the
// pre-filter picks the lanes of the leaf's block that the ray may hit, and
// visit_surface decides on those, in list order, with the same filter calls
// and record builds as the default layout makes. Every answer is the
// default layout's.
#pragma once

#include "trace/leaf_tests.h"
#include "trace/packed_leaf.h"

namespace kelp {

static_assert(kPackedMinimum <= kFewSurfaces, "a small leaf is read into FewSurfaces");

// An aggregate, so that `exact` is made in place from its fields
// (PackedLeafTest<T>{{fields}}): a copy of a test made beside it would cost
// each ray more than many a leaf.
template <class Test>
struct PackedLeafTest {
    Test exact;
    // The ray's part of the windows and the kernel, found at the first block
    // the ray meets: many rays meet none.
    PackedRay ray{};
    PackedFilter filter = nullptr;
    int minimum = packed_minimum();

    double end() const { return exact.end(); }

    int test(const uint16_t *list, double t_enter, double t_exit) {
        int r = exact.open(list, t_enter, t_exit);
        if (r != kTestSurfaces) return r;
        // The surfaces up to the fewest a packed leaf has, from one reading
        // of the list: a leaf with a block needs none of its surfaces'
        // slots, and a small leaf is then tested exactly as the default
        // layout tests it.
        FewSurfaces few;
        if (read_few_surfaces(list, exact.table, minimum, few))
            return exact.close(visit_few_surfaces(exact, few));
        Octree *octree = exact.view.octree;
        bool pack_after = false;
        PackedBlock *block = find_packed_block(octree, list, pack_after);
        if (block) return exact.close(visit_candidates(*block));
        prepare_listed_records(exact, list);
        bool stopped = visit_listed_surfaces(exact, list);
        if (pack_after)
            pack_leaf(octree, list, exact.view.origin, exact.view.direction, t_enter, t_exit);
        return exact.close(stopped);
    }

  private:
    // The lanes the ray may hit in the current window, chunk by chunk (a
    // later chunk sees the window as earlier hits narrowed it), each lane
    // offered to the test as the default layout would offer its surface.
    bool visit_candidates(PackedBlock &b) {
        Octree *octree = exact.view.octree;
        if (!filter) {
            ray = packed_ray(exact.view.origin, exact.view.direction);
            filter = packed_filter();
        }
        if (b.unbuilt) fill_unbuilt_lanes(&b, octree);
        const int32_t *surfaces = b.surfaces();
        const uint32_t *always = b.always();
        const uint32_t *never = b.never();
        const bool ask_host = exact.view.filter != nullptr;
        uint32_t bits[kPackedChunk / 32];
        for (int first = 0; first < b.count; first += kPackedChunk) {
            const int n = b.count - first < kPackedChunk ? b.count - first : kPackedChunk;
            const PackedWindow w = packed_window(b, ray, exact.view.origin, exact.view.direction,
                                                 exact.lower, exact.upper);
            filter(b.lanes(), b.stride, first, n, w, bits);
            const int words = (n + 31) / 32;
            for (int k = 0; k < words; ++k) {
                const int word = first / 32 + k;
                bits[k] = (bits[k] & ~never[word]) | always[word];
                if (k == words - 1 && (n & 31)) bits[k] &= (uint32_t(1) << (n & 31)) - 1;
            }
            for (int k = 0; k < words; ++k) {
                const int base = first + 32 * k;
                if (ask_host) {
                    // The host's filter hears of every surface it would in
                    // the default layout, in the same order.
                    const int end = base + 32 < first + n ? base + 32 : first + n;
                    for (int j = base; j < end; ++j) {
                        if (!surface_considered(surfaces[j], exact.view)) continue;
                        if (!(bits[k] >> (j - base) & 1)) continue;
                        if (visit_lane(surfaces[j])) return true;
                    }
                } else {
                    for (uint32_t m = bits[k]; m; m &= m - 1) {
                        const int s = surfaces[base + __builtin_ctz(m)];
                        if (s == exact.view.ignored_surface) continue;
                        if (visit_lane(s)) return true;
                    }
                }
            }
        }
        return false;
    }

    // A considered surface: its record (built now if it has none yet) to
    // the test.
    bool visit_lane(int s) {
        Octree *octree = exact.view.octree;
        const SurfaceRecord *r = record_in_slot(s, surface_slot(octree, s), octree);
        return r && visit_surface(exact, s, r);
    }
};

}  // namespace kelp
