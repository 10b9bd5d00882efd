// Blocks of packed leaves: building them from the records and finding them
// again through the index.
#include "trace/packed_leaf.h"

#include <atomic>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>

#include "frame/arena.h"
#include "octree/surface_list.h"
#include "scene/surface_table.h"
#include "trace/triangle_hit.h"

namespace kelp {

// Open addressing over the leaves' list pointers. A leaf seen once has an
// entry without a block. The header and the first entries are one block of
// the packed arena.
struct PackedIndex {
    struct Entry {
        const uint16_t *list;  // null: free
        // The leaf's block, or until it has one the visits so far, as
        // 2 visits + 1 (an odd value is never a block's address).
        uintptr_t block;
    };
    uint32_t capacity;  // a power of two
    uint32_t used;
    Entry *entries;
};

namespace {

constexpr uint32_t kFirstCapacity = 1024;
// The visit that packs a leaf: one ray alone is not worth a block.
constexpr uintptr_t kPackedVisits = 2;

void *take(Octree *octree, int64_t bytes) {
    if (!octree->packed_arena) octree->packed_arena = arena_create();
    return arena_alloc(bytes, octree->packed_arena);
}

// Whether `bytes` more of the packed arena leave the octree within its size
// limit, or the octree is over it even without its blocks (then the memory
// check drops its records as the default layout's would, and the blocks
// with them): blocks never bring on a drop that the default layout would
// not have. The rest of the octree is counted again every 64 rays; the
// packed arena is read as it stands, with the whole chunk an allocation
// opens, so that the blocks and their index alone never take the octree
// over its limit: the memory check would then drop them all for a few
// bytes, and the next rays would pack every leaf again.
bool room_for_packing(Octree *octree, int64_t bytes) {
    const int64_t limit = octree->params.size_limit;
    if (limit == 0) return true;
    TraceState &t = octree->trace;
    const Arena *packed = octree->packed_arena;
    const int64_t blocks = packed ? packed->total_bytes : 0;
    const uint32_t rays = t.ray_counter / 64;
    if (t.packed_size_rays != rays || t.size_without_blocks == 0) {
        t.size_without_blocks = count_total_size(octree) - blocks;
        t.packed_size_rays = rays;
    }
    return t.size_without_blocks > limit ||
           t.size_without_blocks + blocks + arena_alloc_growth(bytes, packed) <= limit;
}

int64_t entry_bytes(uint32_t capacity) {
    return static_cast<int64_t>(capacity) * sizeof(PackedIndex::Entry);
}

// The index of this generation of records, made anew after each drop; null
// while the size limit leaves no room for it.
PackedIndex *current_index(Octree *octree) {
    TraceState &trace = octree->trace;
    if (trace.packed_index && trace.packed_generation == octree->memory.record_generation)
        return trace.packed_index;
    // As large as the last one grew: the rays after a drop meet as many
    // leaves. Smaller where the limit leaves less room.
    uint32_t capacity =
        trace.packed_capacity > kFirstCapacity ? trace.packed_capacity : kFirstCapacity;
    while (!room_for_packing(octree, sizeof(PackedIndex) + entry_bytes(capacity))) {
        if (capacity == kFirstCapacity) return nullptr;
        capacity /= 2;
    }
    auto *index =
        static_cast<PackedIndex *>(take(octree, sizeof(PackedIndex) + entry_bytes(capacity)));
    index->capacity = capacity;
    index->used = 0;
    index->entries = reinterpret_cast<PackedIndex::Entry *>(index + 1);
    std::memset(index->entries, 0, entry_bytes(capacity));
    trace.packed_index = index;
    trace.packed_generation = octree->memory.record_generation;
    return index;
}

// Leaves built together lie together in their arena, and rays that meet
// one meet its neighbours: so entries keep the order of the lists within
// each 64 KB of addresses, and the 64 KB stretches are spread at random.
inline uint32_t home_of(const uint16_t *list, uint32_t capacity) {
    const uint64_t a = reinterpret_cast<uintptr_t>(list);
    const uint64_t stretch = ((a >> 16) * 0x9E3779B97F4A7C15ull) >> 40;
    return static_cast<uint32_t>((a >> 3) + stretch) & (capacity - 1);
}

PackedIndex::Entry *probe(PackedIndex *index, const uint16_t *list) {
    uint32_t i = home_of(list, index->capacity);
    for (;;) {
        PackedIndex::Entry *e = &index->entries[i];
        if (e->list == list || e->list == nullptr) return e;
        i = (i + 1) & (index->capacity - 1);
    }
}

// Twice the entries once half are used; the old array stays in the arena
// until the next drop. False, and the index as it was, when the size limit
// leaves no room.
bool grow(Octree *octree, PackedIndex *index) {
    const uint32_t old_capacity = index->capacity;
    if (!room_for_packing(octree, entry_bytes(2 * old_capacity))) return false;
    PackedIndex::Entry *old = index->entries;
    index->capacity = old_capacity * 2;
    octree->trace.packed_capacity = index->capacity;
    index->entries = static_cast<PackedIndex::Entry *>(take(octree, entry_bytes(index->capacity)));
    std::memset(index->entries, 0, entry_bytes(index->capacity));
    for (uint32_t i = 0; i < old_capacity; ++i)
        if (old[i].list) *probe(index, old[i].list) = old[i];
    return true;
}

// The entry of the leaf with this list, made now when it has none; null
// when the index has no room for it.
PackedIndex::Entry *enter(Octree *octree, const uint16_t *list) {
    PackedIndex *index = current_index(octree);
    if (!index) return nullptr;
    PackedIndex::Entry *e = probe(index, list);
    if (e->list != nullptr) return e;
    if (2 * (index->used + 1) > index->capacity) {
        if (!grow(octree, index)) return nullptr;
        e = probe(index, list);
    }
    e->list = list;
    e->block = 1;
    ++index->used;
    return e;
}

inline double larger(double a, double b) { return a > b ? a : b; }
inline double max_abs3(const double v[3]) {
    return larger(std::fabs(v[0]), larger(std::fabs(v[1]), std::fabs(v[2])));
}

inline bool fits_float(double x) { return std::fabs(x) <= 1e30; }

inline void set_bit(uint32_t *mask, int j) { mask[j >> 5] |= uint32_t(1) << (j & 31); }
inline void clear_bit(uint32_t *mask, int j) { mask[j >> 5] &= ~(uint32_t(1) << (j & 31)); }

// Lane j from record r: its floats, offsets and constants taken relative
// to the block's centre. A record whose values do not fit floats leaves the
// lane to the exact test.
void fill_lane(PackedBlock *b, int j, const SurfaceRecord *r) {
    const double *c = b->centre;
    auto at_centre = [&](const double *coef, double constant) {
        return coef[0] * c[0] + coef[1] * c[1] + coef[2] * c[2] + constant;
    };
    const double scale_u =
        std::fabs(r->edge_u[0]) + std::fabs(r->edge_u[1]) + std::fabs(r->edge_u[2]);
    const double scale_v =
        std::fabs(r->edge_v[0]) + std::fabs(r->edge_v[1]) + std::fabs(r->edge_v[2]);
    // Rounded up into the float by the factor: the scale only widens margins.
    const double scale = larger(scale_u, scale_v) * (1.0 + 1.0 / 1048576.0);
    const double values[kLaneArrays] = {
        r->normal[0], r->normal[1], r->normal[2], at_centre(r->normal, r->offset),
        r->edge_u[0], r->edge_u[1], r->edge_u[2], at_centre(r->edge_u, r->edge_u_const),
        r->edge_v[0], r->edge_v[1], r->edge_v[2], at_centre(r->edge_v, r->edge_v_const),
        scale};
    bool fits = true;
    for (double v : values) fits = fits && fits_float(v);
    float *lane = b->lanes() + j;
    for (int k = 0; k < kLaneArrays; ++k)
        lane[k * b->stride] = fits ? static_cast<float>(values[k]) : 0.0f;
    if (fits)
        clear_bit(b->always(), j);
    else
        set_bit(b->always(), j);
}

// Lane j's slot holds v now.
void take_slot(PackedBlock *b, int j, void *v) {
    if (v == nullptr || reinterpret_cast<uintptr_t>(v) == kSlotDegenerate)
        for (int k = 0; k < kLaneArrays; ++k) b->lanes()[k * b->stride + j] = 0.0f;
    if (v == nullptr) {
        set_bit(b->always(), j);
        set_bit(b->unbuilt_lanes(), j);
        ++b->unbuilt;
    } else if (reinterpret_cast<uintptr_t>(v) == kSlotDegenerate) {
        set_bit(b->never(), j);
        clear_bit(b->always(), j);
    } else {
        fill_lane(b, j, static_cast<const SurfaceRecord *>(v));
    }
}

std::atomic<int> minimum_chosen_by_test{0};

}  // namespace

int packed_minimum() {
    const int test = minimum_chosen_by_test.load(std::memory_order_relaxed);
    return test ? test : kPackedMinimum;
}

void choose_packed_minimum(int surfaces) {
    assert(surfaces >= 0 && surfaces <= kFewSurfaces && "a small leaf is read into FewSurfaces");
    minimum_chosen_by_test.store(surfaces, std::memory_order_relaxed);
}

PackedRay packed_ray(const double origin[3], const double direction[3]) {
    PackedRay r;
    r.origin_max = max_abs3(origin);
    r.dir_max = max_abs3(direction);
    for (int a = 0; a < 3; ++a) r.direction[a] = static_cast<float>(direction[a]);
    r.denom_error = float_at_least(12 * kPackedFloatUnit * r.dir_max);
    r.dir_max_up = float_at_least(r.dir_max);
    return r;
}

PackedBlock *find_packed_block(Octree *octree, const uint16_t *list, bool &pack_after) {
    PackedIndex::Entry *e = enter(octree, list);
    pack_after = false;
    if (!e) return nullptr;
    if (!(e->block & 1)) return reinterpret_cast<PackedBlock *>(e->block);
    const uintptr_t visits = (e->block >> 1) + 1;
    e->block = 2 * visits + 1;
    pack_after = visits >= kPackedVisits;
    return nullptr;
}

int64_t packed_block_bytes(int count) {
    const int64_t words = (count + 31) / 32;
    return static_cast<int64_t>(sizeof(PackedBlock)) +
           4 * (kLaneArrays * int64_t(count) + kPackedPadding) + 4 * int64_t(count) + 12 * words;
}

PackedBlock *start_packed_block(void *memory, int count, const double centre[3]) {
    auto *b = static_cast<PackedBlock *>(memory);
    b->count = count;
    b->stride = count;
    b->words = (count + 31) / 32;
    b->unbuilt = 0;
    for (int a = 0; a < 3; ++a) b->centre[a] = centre[a];
    if (!(max_abs3(b->centre) <= 1e30))
        for (double &c : b->centre) c = 0.0;
    b->centre_max = max_abs3(b->centre);
    // Lanes are written as they are set; the padding is read but never set.
    std::memset(b->lanes() + kLaneArrays * b->stride, 0, sizeof(float) * kPackedPadding);
    std::memset(b->always(), 0, 12 * static_cast<size_t>(b->words));
    return b;
}

void set_packed_lane(PackedBlock *b, int j, int s, void *slot_value) {
    b->surfaces()[j] = s;
    take_slot(b, j, slot_value);
}

PackedBlock *pack_leaf(Octree *octree, const uint16_t *list, const double origin[3],
                       const double direction[3], double t_enter, double t_exit) {
    const SurfaceTable *table = octree->scene.surface_table;
    const int count = count_listed_surfaces(list, INT_MAX);
    PackedIndex::Entry *e = enter(octree, list);
    if (!e || !room_for_packing(octree, packed_block_bytes(count))) return nullptr;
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
    e->block = reinterpret_cast<uintptr_t>(b);
    return b;
}

void fill_unbuilt_lanes(PackedBlock *b, Octree *octree) {
    uint32_t *unbuilt = b->unbuilt_lanes();
    const int32_t *surfaces = b->surfaces();
    for (int k = 0; k < b->words; ++k)
        for (uint32_t m = unbuilt[k]; m; m &= m - 1) {
            const int j = 32 * k + __builtin_ctz(m);
            void *now = surface_slot(octree, surfaces[j]);
            if (now == nullptr) continue;
            clear_bit(unbuilt, j);
            --b->unbuilt;
            take_slot(b, j, now);
        }
}

}  // namespace kelp
