// The packed layout: for each leaf, a block of its triangles that the
// pre-filter (trace/packed_kernel.h) tests several at a time, found through
// an index keyed by the leaf's surface list.
//
// A block is built from the surfaces' records the second time a leaf is
// tested (a leaf that one ray alone crosses is not worth it), from the
// records that exist then; a lane whose record did not exist yet is tested
// the default way until a later visit finds its record and fills it in.
// Blocks and the index live in record_arena: they are dropped with the
// records (memory.record_generation tells) and rebuilt on need.
//
//   PackedBlock header | lanes: 13 arrays of `stride` floats (32-byte aligned)
//                      | surfaces[count] | slot values[count]
//                      | always[words] | never[words]
#pragma once

#include <cstdint>

#include "frame/octree.h"
#include "scene/surface_record.h"
#include "trace/packed_kernel.h"

namespace kelp {

struct PackedBlock {
    int32_t count;    // lanes: the leaf's surfaces in list order
    int32_t stride;   // floats per array: count rounded up to 4
    int32_t missing;  // lanes whose slot held 0 when last looked at
    int32_t words;    // 32-bit words of each lane mask
    // Where the lanes' floats are measured from, and the magnitudes the
    // margins need: the largest |plane offset|, and the largest |edge
    // constant| per unit of its lane's scale, in global coordinates and
    // relative to the centre.
    double centre[3];
    double centre_max;
    double offset_max;
    double constant_max;
    double local_offset_max;
    double local_constant_max;

    float *lanes();
    const float *lanes() const { return const_cast<PackedBlock *>(this)->lanes(); }
    int32_t *surfaces() { return reinterpret_cast<int32_t *>(lanes() + kLaneArrays * stride); }
    // Each lane's slot value when it was last looked at: 0 (no record yet),
    // kSlotDegenerate, or its record.
    void **slot_values() {
        return reinterpret_cast<void **>((reinterpret_cast<uintptr_t>(surfaces() + count) + 7) &
                                         ~uintptr_t(7));
    }
    // Lanes every ray tests exactly: no record yet, or values beyond floats.
    uint32_t *always() { return reinterpret_cast<uint32_t *>(slot_values() + count); }
    // Degenerate lanes, never hit.
    uint32_t *never() { return always() + words; }
};

// The ray's magnitudes that every window of one trace shares.
struct PackedRay {
    double origin_max;  // largest |origin| component
    double dir_max;     // largest |direction| component
};
PackedRay packed_ray(const double origin[3], const double direction[3]);

// The block of the leaf whose list this is, or null when it has none yet.
// `pack_after` is set when the leaf should be packed once its default test
// is done (pack_leaf). Counts the visit.
PackedBlock *find_packed_block(Octree *octree, const uint16_t *list, bool &pack_after);

// Builds the block of a leaf from the records that exist now and enters it
// in the index. The ray's passage through the leaf gives its centre.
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
void fill_missing_lanes(PackedBlock *block, Octree *octree);

// The float form of one ray's window [lower, upper] in a block, with the
// margins that keep the pre-filter from leaving out any surface the exact
// test accepts.
PackedWindow packed_window(const PackedBlock &block, const PackedRay &ray, const double origin[3],
                           const double direction[3], double lower, double upper);

}  // namespace kelp
