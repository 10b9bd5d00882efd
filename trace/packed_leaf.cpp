// Blocks of packed leaves: building them from the records, finding them
// again, and the margins of the pre-filter.
#include "trace/packed_leaf.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "frame/arena.h"
#include "octree/surface_list.h"
#include "scene/surface_table.h"

namespace kelp {

// Open addressing over the leaves' list pointers. A leaf seen once has an
// entry without a block.
struct PackedIndex {
    struct Entry {
        const uint16_t *list;  // null: free
        PackedBlock *block;
    };
    uint32_t capacity;  // a power of two
    uint32_t used;
    Entry *entries;
};

namespace {

constexpr uint32_t kFirstCapacity = 1024;
constexpr double kDoubleUnit = 1.0 / 9007199254740992.0;  // 2^-53
constexpr double kFloatUnit = 1.0 / 16777216.0;           // 2^-24

void *take(Octree *octree, int64_t bytes) {
    octree->trace.packed_bytes += bytes;
    return arena_alloc(bytes, octree->record_arena);
}

PackedIndex::Entry *new_entries(Octree *octree, uint32_t capacity) {
    auto *e = static_cast<PackedIndex::Entry *>(
        take(octree, static_cast<int64_t>(capacity) * sizeof(PackedIndex::Entry)));
    std::memset(e, 0, capacity * sizeof(PackedIndex::Entry));
    return e;
}

// The index of this generation of records, made anew after each drop.
PackedIndex *current_index(Octree *octree) {
    TraceState &trace = octree->trace;
    if (trace.packed_index && trace.packed_generation == octree->memory.record_generation)
        return trace.packed_index;
    trace.packed_bytes = 0;
    auto *index = static_cast<PackedIndex *>(take(octree, sizeof(PackedIndex)));
    index->capacity = kFirstCapacity;
    index->used = 0;
    index->entries = new_entries(octree, kFirstCapacity);
    trace.packed_index = index;
    trace.packed_generation = octree->memory.record_generation;
    return index;
}

inline uint32_t slot_of(const uint16_t *list, uint32_t capacity) {
    uint64_t key = reinterpret_cast<uintptr_t>(list) >> 1;
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
}

PackedIndex::Entry *probe(PackedIndex *index, const uint16_t *list) {
    uint32_t i = slot_of(list, index->capacity);
    for (;;) {
        PackedIndex::Entry *e = &index->entries[i];
        if (e->list == list || e->list == nullptr) return e;
        i = (i + 1) & (index->capacity - 1);
    }
}

// Twice the entries once three quarters are used; the old array stays in
// the arena until the next drop.
void grow(Octree *octree, PackedIndex *index) {
    PackedIndex::Entry *old = index->entries;
    const uint32_t old_capacity = index->capacity;
    index->capacity = old_capacity * 2;
    index->entries = new_entries(octree, index->capacity);
    for (uint32_t i = 0; i < old_capacity; ++i)
        if (old[i].list) *probe(index, old[i].list) = old[i];
}

// The entry of the leaf with this list, made now when it has none.
PackedIndex::Entry *enter(Octree *octree, const uint16_t *list, bool &made) {
    PackedIndex *index = current_index(octree);
    PackedIndex::Entry *e = probe(index, list);
    made = e->list == nullptr;
    if (!made) return e;
    if (4 * (index->used + 1) > 3 * index->capacity) {
        grow(octree, index);
        e = probe(index, list);
    }
    e->list = list;
    e->block = nullptr;
    ++index->used;
    return e;
}

inline double max_abs3(const double v[3]) {
    return std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
}

// A double as a float no smaller than it.
inline float float_up(double x) {
    float f = static_cast<float>(x);
    if (static_cast<double>(f) < x) f = std::nextafter(f, HUGE_VALF);
    return f;
}

inline bool fits_float(double x) { return std::fabs(x) <= 1e30; }

inline void set_bit(uint32_t *mask, int j) { mask[j >> 5] |= uint32_t(1) << (j & 31); }
inline void clear_bit(uint32_t *mask, int j) { mask[j >> 5] &= ~(uint32_t(1) << (j & 31)); }

// Lane j from record r: its floats relative to the block's centre, and the
// block's magnitudes widened to cover it. A record whose values do not fit
// floats leaves the lane to the exact test.
void fill_lane(PackedBlock *b, int j, const SurfaceRecord *r) {
    const double *c = b->centre;
    auto affine_at_centre = [&](const double *coef, double constant) {
        return coef[0] * c[0] + coef[1] * c[1] + coef[2] * c[2] + constant;
    };
    const double local_offset = affine_at_centre(r->normal, r->offset);
    const double local_u = affine_at_centre(r->edge_u, r->edge_u_const);
    const double local_v = affine_at_centre(r->edge_v, r->edge_v_const);
    const double scale_u =
        std::fabs(r->edge_u[0]) + std::fabs(r->edge_u[1]) + std::fabs(r->edge_u[2]);
    const double scale_v =
        std::fabs(r->edge_v[0]) + std::fabs(r->edge_v[1]) + std::fabs(r->edge_v[2]);
    const double scale = std::fmax(scale_u, scale_v);
    const double values[kLaneArrays] = {r->normal[0],
                                        r->normal[1],
                                        r->normal[2],
                                        local_offset,
                                        r->edge_u[0],
                                        r->edge_u[1],
                                        r->edge_u[2],
                                        local_u,
                                        r->edge_v[0],
                                        r->edge_v[1],
                                        r->edge_v[2],
                                        local_v,
                                        scale * (1.0 + 8.0 * kFloatUnit)};
    const double constant =
        std::fmax(std::fabs(r->edge_u_const) / scale_u, std::fabs(r->edge_v_const) / scale_v);
    const double local_constant =
        std::fmax(std::fabs(local_u) / scale_u, std::fabs(local_v) / scale_v);
    bool fits = scale_u > 0 && scale_v > 0 && fits_float(constant) && fits_float(local_constant) &&
                fits_float(r->offset);
    for (double v : values) fits = fits && fits_float(v);
    float *lanes = b->lanes();
    if (!fits) {
        for (int k = 0; k < kLaneArrays; ++k) lanes[k * b->stride + j] = 0.0f;
        set_bit(b->always(), j);
        return;
    }
    for (int k = 0; k < kLaneArrays; ++k) lanes[k * b->stride + j] = static_cast<float>(values[k]);
    lanes[kLaneScale * b->stride + j] = float_up(values[kLaneScale]);
    b->offset_max = std::fmax(b->offset_max, std::fabs(r->offset));
    b->constant_max = std::fmax(b->constant_max, constant);
    b->local_offset_max = std::fmax(b->local_offset_max, std::fabs(local_offset));
    b->local_constant_max = std::fmax(b->local_constant_max, local_constant);
    clear_bit(b->always(), j);
}

// Lane j's slot holds v now.
void take_slot(PackedBlock *b, int j, void *v) {
    b->slot_values()[j] = v;
    if (v == nullptr) {
        set_bit(b->always(), j);
        ++b->missing;
    } else if (reinterpret_cast<uintptr_t>(v) == kSlotDegenerate) {
        set_bit(b->never(), j);
        clear_bit(b->always(), j);
    } else {
        fill_lane(b, j, static_cast<const SurfaceRecord *>(v));
    }
}

}  // namespace

float *PackedBlock::lanes() {
    uintptr_t p = reinterpret_cast<uintptr_t>(this + 1);
    return reinterpret_cast<float *>((p + 31) & ~uintptr_t(31));
}

PackedRay packed_ray(const double origin[3], const double direction[3]) {
    return {max_abs3(origin), max_abs3(direction)};
}

PackedBlock *find_packed_block(Octree *octree, const uint16_t *list, bool &pack_after) {
    bool made;
    PackedIndex::Entry *e = enter(octree, list, made);
    // A first visit makes the entry; the second, finding it without a
    // block, packs the leaf.
    pack_after = !made && !e->block;
    return e->block;
}

int64_t packed_block_bytes(int count) {
    const int64_t stride = (count + 3) & ~3, words = (count + 31) / 32;
    return static_cast<int64_t>(sizeof(PackedBlock)) + 31 + 4 * kLaneArrays * stride +
           4 * int64_t(count) + 7 + static_cast<int64_t>(sizeof(void *)) * count + 8 * words;
}

PackedBlock *start_packed_block(void *memory, int count, const double centre[3]) {
    auto *b = static_cast<PackedBlock *>(memory);
    b->count = count;
    b->stride = (count + 3) & ~3;
    b->missing = 0;
    b->words = (count + 31) / 32;
    for (int a = 0; a < 3; ++a) b->centre[a] = centre[a];
    if (!(max_abs3(b->centre) <= 1e30))
        for (double &c : b->centre) c = 0.0;
    b->centre_max = max_abs3(b->centre);
    b->offset_max = b->constant_max = b->local_offset_max = b->local_constant_max = 0.0;
    std::memset(b->lanes(), 0, sizeof(float) * kLaneArrays * b->stride);
    std::memset(b->always(), 0, 8 * static_cast<size_t>(b->words));
    return b;
}

void set_packed_lane(PackedBlock *b, int j, int s, void *slot_value) {
    b->surfaces()[j] = s;
    take_slot(b, j, slot_value);
}

PackedBlock *pack_leaf(Octree *octree, const uint16_t *list, const double origin[3],
                       const double direction[3], double t_enter, double t_exit) {
    const SurfaceTable *table = octree->scene.surface_table;
    int count = 0;
    for_each_listed_surface(list, table, [&](int, void *) {
        ++count;
        return false;
    });
    // The middle of the ray's passage: a point inside the leaf.
    const double mid = 0.5 * (t_enter + t_exit);
    double centre[3];
    for (int a = 0; a < 3; ++a) centre[a] = origin[a] + mid * direction[a];
    PackedBlock *b = start_packed_block(take(octree, packed_block_bytes(count)), count, centre);
    int j = 0;
    for_each_listed_surface(list, table, [&](int s, void *slot) {
        set_packed_lane(b, j++, s, slot);
        return false;
    });
    bool made;
    enter(octree, list, made)->block = b;
    return b;
}

void fill_missing_lanes(PackedBlock *b, Octree *octree) {
    void **values = b->slot_values();
    const int32_t *surfaces = b->surfaces();
    for (int j = 0; j < b->count && b->missing > 0; ++j) {
        if (values[j] != nullptr) continue;
        void *now = surface_slot(octree, surfaces[j]);
        if (now == nullptr) continue;
        --b->missing;
        take_slot(b, j, now);
    }
}

// The margins, as derived for hit_triangle's steps (trace/triangle_hit.h):
// with u = 2^-53 and f = 2^-24, X the largest coordinate of the ray's
// points in the window, and the block's magnitudes,
//   the exact test accepts a distance t only where the plane function is
//   within 24u X + 8u offset_max, and the edge functions within
//   0.500001 (1e-6 for their sum) plus 16u (X + centre + constant_max) per
//   unit of the lane's scale;
//   the floats add at most f (16 O + 8 local_offset_max) to the plane
//   function (O: the window's start from the centre), 12 f to normal .
//   direction per unit of the direction, and f (10 O + 6
//   local_constant_max) to the edge functions per unit of scale, besides
//   the terms in the distance that the kernels add lane by lane.
// Each bound is at least 1.5 times what the steps can round by.
PackedWindow packed_window(const PackedBlock &b, const PackedRay &ray, const double origin[3],
                           const double direction[3], double lower, double upper) {
    const double u = kDoubleUnit, f = kFloatUnit;
    PackedWindow w;
    double start[3];
    for (int a = 0; a < 3; ++a) start[a] = (origin[a] + lower * direction[a]) - b.centre[a];
    const double from_centre = max_abs3(start);
    const double reach =
        ray.origin_max + std::fmax(std::fabs(lower), std::fabs(upper)) * ray.dir_max;
    for (int a = 0; a < 3; ++a) {
        w.origin[a] = static_cast<float>(start[a]);
        w.direction[a] = static_cast<float>(direction[a]);
    }
    // One float step above the nearest float: at least upper - lower.
    w.span = std::nextafter(static_cast<float>(upper - lower), HUGE_VALF);
    const double exact_plane = 24 * u * reach + 8 * u * b.offset_max;
    const double float_plane = f * (16 * from_centre + 8 * b.local_offset_max) +
                               u * (16 * reach + 16 * b.centre_max + 8 * b.offset_max);
    w.plane_slack = float_up(exact_plane + float_plane);
    w.denom_error = float_up(12 * f * ray.dir_max);
    w.edge_slack = float_up(f * (10 * from_centre + 6 * b.local_constant_max) +
                            16 * u * (reach + b.centre_max + b.constant_max));
    w.dir_max = float_up(ray.dir_max);
    return w;
}

}  // namespace kelp
