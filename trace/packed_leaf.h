// The packed layout: for each leaf, a block of its triangles that the
// pre-filter (trace/packed_kernel.h) tests several at a time, found through
// an index keyed by the leaf's surface list.
//
// A block is built from the surfaces' records the second time a leaf is
// tested (a leaf that one ray alone crosses is not worth it), from the
// records that exist then; a lane whose record did not exist yet is tested
// the default way until a later visit finds its record and fills it in.
// Small leaves are not packed (packed_minimum): the exact test of a few
// surfaces costs less than finding a block. Blocks and the index
// live in the octree's packed_arena, which counts toward its size and is
// emptied with the records (memory.record_generation tells the index); they
// are rebuilt on need. Blocks and the index stop where the size limit is,
// and the memory check drops them first when that is enough: they never
// bring on a drop of the records that the default layout would not have.
//
//   PackedBlock header | lanes: 13 arrays of `count` floats, then padding
//                      | surfaces[count] | always, never, unbuilt [words each]
#pragma once

#include <cstdint>

#include "frame/octree.h"
#include "scene/surface_record.h"
#include "trace/packed_kernel.h"

namespace kelp {

// The fewest surfaces of a packed leaf. A smaller leaf has its planes
// tested from its records first, all at once (visit_few_surfaces), which
// costs less than the one kernel step of its block and the block's own
// misses, in scenes whose records fit the caches and in those whose
// records do not: with 9 rather than 4, soups of 300,000 and 1,000,000
// triangles ran camera and shadow rays 10 to 25% faster, terrain of
// 1,000,000 (whose leaves hold some 26 surfaces) 1 to 3% slower.
constexpr int kPackedMinimum = 9;
int packed_minimum();
// Test hook: every leaf of at least `surfaces` is packed from now on (0:
// back to the rule above).
void choose_packed_minimum(int surfaces);

struct PackedBlock {
    int32_t count;    // lanes: the leaf's surfaces in list order
    int32_t stride;   // floats from one array to the next: count
    int32_t words;    // 32-bit words of each lane mask
    int32_t unbuilt;  // lanes whose slot held 0 when last looked at
    // Where the lanes' floats are measured from, and its largest |component|.
    double centre[3];
    double centre_max;

    float *lanes() { return reinterpret_cast<float *>(this + 1); }
    const float *lanes() const { return reinterpret_cast<const float *>(this + 1); }
    int32_t *surfaces() {
        return reinterpret_cast<int32_t *>(lanes() + kLaneArrays * stride + kPackedPadding);
    }
    // Lanes every ray tests exactly: no record yet, or values beyond floats.
    uint32_t *always() { return reinterpret_cast<uint32_t *>(surfaces() + count); }
    // Degenerate lanes, never hit.
    uint32_t *never() { return always() + words; }
    // Lanes whose record did not exist when last looked at.
    uint32_t *unbuilt_lanes() { return never() + words; }
};

// The ray's part of every window of one trace.
struct PackedRay {
    double origin_max;  // largest |origin| component
    double dir_max;     // largest |direction| component
    float direction[3];
    float denom_error;
    float dir_max_up;
};
PackedRay packed_ray(const double origin[3], const double direction[3]);

// The block of the leaf whose list this is, or null when it has none yet.
// `pack_after` is set when the leaf should be packed once its default test
// is done (pack_leaf). Counts the visit, unless the size limit leaves the
// index no room for the leaf.
PackedBlock *find_packed_block(Octree *octree, const uint16_t *list, bool &pack_after);

// Builds the block of a leaf from the records that exist now and enters it
// in the index; or, when the block would take the octree over its size
// limit, nothing (null). The ray's passage through the leaf gives its
// centre.
PackedBlock *pack_leaf(Octree *octree, const uint16_t *list, const double origin[3],
                       const double direction[3], double t_enter, double t_exit);

// The steps of pack_leaf, for a block anywhere: its size, its layout in
// `memory` (every lane still without a record), and lane j as surface s
// whose slot holds `slot_value`.
int64_t packed_block_bytes(int count);
PackedBlock *start_packed_block(void *memory, int count, const double centre[3]);
void set_packed_lane(PackedBlock *block, int j, int s, void *slot_value);

// Fills in the lanes whose records have been built since the block last
// looked.
void fill_unbuilt_lanes(PackedBlock *block, Octree *octree);

// The float form of one ray's window [lower, upper] in a block, with the
// margins that keep the pre-filter from leaving out any surface the exact
// test accepts. They are derived for hit_triangle's steps
// (trace/triangle_hit.h): with u = 2^-53 and f = 2^-24, X the largest
// coordinate of the ray's points in the window, C the largest of the
// block's centre and O the distance of the window's start from the centre
// (largest components),
//   the exact test accepts a distance t only where the plane function is
//   within 24u X + 8u |offset|, and the edge functions within 0.500001
//   (1e-6 for their sum) plus 16u (scale X + |constant|);
//   the floats add at most f (16 O + 8 |local offset|) + u (16 X + 16 C +
//   8 |offset|) to the plane function, 12 f per unit of the direction to
//   normal . direction, and f (10 O scale + 6 |local constant|) to the edge
//   functions, besides the terms in the distance that the kernels add lane
//   by lane;
//   and a lane's global offset and constants are within its local ones plus
//   2 C and scale C.
// The window holds the terms shared by the block's lanes, the kernels add
// each lane's own (kPackedOffsetError, kPackedConstantError); each bound is
// at least 1.5 times what the steps can round by.
inline PackedWindow packed_window(const PackedBlock &b, const PackedRay &ray,
                                  const double origin[3], const double direction[3], double lower,
                                  double upper) {
    const double u = kPackedDoubleUnit, f = kPackedFloatUnit;
    PackedWindow w;
    double from_centre = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double start = (origin[a] + lower * direction[a]) - b.centre[a];
        w.origin[a] = static_cast<float>(start);
        w.direction[a] = ray.direction[a];
        const double m = start < 0 ? -start : start;
        from_centre = m > from_centre ? m : from_centre;
    }
    const double far = (lower < 0 ? -lower : lower) > (upper < 0 ? -upper : upper)
                           ? (lower < 0 ? -lower : lower)
                           : (upper < 0 ? -upper : upper);
    const double reach = ray.origin_max + far * ray.dir_max;
    const double span = upper - lower;
    w.span = static_cast<float>(span + (span < 0 ? -span : span) * (1.0 / 1048576.0));
    // The floor covers what floats lose below their normal range (and a
    // host that flushes it to zero), far below any scene's rounding.
    w.plane_slack = float_at_least(16 * f * from_centre + 40 * u * reach + 48 * u * b.centre_max +
                                   kPackedFloor);
    w.edge_slack =
        float_at_least(10 * f * from_centre + 16 * u * (reach + 2 * b.centre_max) + kPackedFloor);
    w.denom_error = ray.denom_error;
    w.dir_max = ray.dir_max_up;
    return w;
}

}  // namespace kelp
