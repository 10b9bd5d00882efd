// Creating, configuring, measuring and freeing an octree.
#include "frame/octree.h"

#include <cstdio>
#include <cstring>

#include "frame/diagnostics.h"
#include "octree/cells.h"

using namespace kelp;

namespace kelp {

// Sums the chunks the arenas have opened, not the bytes handed out from them, so a small
// allocation that fits the current chunk leaves the total as it was.
int64_t count_total_size(const Octree *octree) {
    int64_t total = octree->scene_arena->total_bytes + octree->record_arena->total_bytes;
    if (octree->packed_arena) total += octree->packed_arena->total_bytes;
    for (int i = 0; i < octree->memory.memblock_count; ++i)
        total += octree->memory.memblocks[i]->arena->total_bytes;
    return total;
}

// The record is allocated inside the scene arena that it then points to, so that arena has to
// exist first and must outlive every use of the octree.
Octree *create_octree_record() {
    Arena *scene = arena_create();
    auto *o = static_cast<Octree *>(arena_alloc(sizeof(Octree), scene));
    // Has to precede the first field assignment. The zeros also carry meaning: unlocked, no packed
    // arena, no culling, and a surface threshold left for the lock to choose.
    std::memset(o, 0, sizeof(Octree));
    o->scene_arena = scene;
    o->record_arena = arena_create();
    auto *mb0 = static_cast<Memblock *>(arena_alloc(sizeof(Memblock), scene));
    std::memset(mb0, 0, sizeof(Memblock));
    mb0->arena = arena_create();
    o->memory.memblocks[0] = mb0;
    o->memory.memblock_count = 1;
    o->params.size_limit = 30000000;
    o->memory.memblock_max_age = 10000;
    o->params.max_depth = 13;
    // This array is global, so creating any octree clears it for all of them.
    std::memset(KeLP_SPY, 0, sizeof KeLP_SPY);
    return o;
}

}  // namespace kelp

// The scene arena goes last because the octree record and memblock 0's record lie in it, and the
// other arenas are reached through them.
void KeLP_free(Octree *octree) {
    for (int i = 1; i < octree->memory.memblock_count; ++i)
        arena_release(octree->memory.memblocks[i]->arena);
    arena_release(octree->record_arena);
    if (octree->packed_arena) arena_release(octree->packed_arena);
    arena_release(octree->memory.memblocks[0]->arena);
    arena_release(octree->scene_arena);  // the record itself goes with it
    // The list belongs to the thread rather than to this octree, so it may also hold chunks that
    // other octrees gave back.
    free_chunks_release();
}

void KeLP_set_surface_threshold(int threshold, Octree *octree) {
    if (check_state(octree, 1, "KeLP_set_surface_threshold")) return;
    // 0 is refused too, so once a threshold is set this call cannot hand the choice back to the
    // lock.
    if (threshold < 5) {
        warn("KeLP_set_surface_threshold",
             "    Improper value. Must be >= 5. Changes not taken into account.\n");
        return;
    }
    octree->params.surface_threshold = threshold;
}

void KeLP_set_max_depth(int depth, Octree *octree) {
    if (check_state(octree, 1, "KeLP_set_max_depth")) return;
    if (depth < 5 || depth > kMaxDepthLimit) {
        warn("KeLP_set_max_depth",
             "    Improper value. Must be between 5 and 28. Changes not taken into account.\n");
        return;
    }
    octree->params.max_depth = depth;
}

void KeLP_set_centre(double x, double y, double z, double tangent, Octree *octree) {
    if (check_state(octree, -1, "KeLP_set_centre")) return;
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(tangent > 0)) {
        warn("KeLP_set_centre",
             "    Improper tangent value. Must be >0. Changes not taken into account.\n");
        return;
    }
    octree->params.centre[0] = x;
    octree->params.centre[1] = y;
    octree->params.centre[2] = z;
    octree->params.tangent = tangent;
}

void KeLP_set_parameters(int size_limit, int cost_weight, Octree *octree) {
    if (check_state(octree, 1, "KeLP_set_parameters")) return;
    // Values from 1 to 5000000 are ignored without a warning: passing 4000000 to a new octree
    // keeps the default 30000000, while cost_weight is still applied.
    if (size_limit <= 0)
        octree->params.size_limit = 0;
    else if (size_limit > 5000000)
        octree->params.size_limit = size_limit;
    octree->params.cost_weight = cost_weight <= 0 ? 0 : cost_weight;
}

void KeLP_set_packed_leaves(int on, Octree *octree) {
    // Blocks are made as rays reach leaves, so the layout is chosen before
    // the lock like the other parameters.
    if (check_state(octree, 1, "KeLP_set_packed_leaves")) return;
    octree->params.packed_leaves = on != 0;
}

void KeLPMEMORY_set(Octree *octree) {
    // Cells built under one mode cannot be walked under the other (only the
    // memory-saving tables carry an owner), so the mode changes only while
    // unlocked, taking effect at the next lock.
    if (check_state(octree, 1, "KeLPMEMORY_set")) return;
    octree->params.memory_mode = 1;
}

void *KeLP_alloc(int size, Octree *octree) {
    if (check_state(octree, -1, "KeLP_alloc")) return nullptr;
    if (size <= 0) return nullptr;
    // The block comes from the scene arena, so it lasts until the octree is freed. The trying
    // variant lets a refused request reach the host as null.
    return arena_try_alloc(size, octree->scene_arena);
}

void KeLP_get_bounding_box(double box[6], Octree *octree) {
    if (check_state(octree, 0, "KeLP_get_bounding_box")) return;
    for (int a = 0; a < 3; ++a) {
        box[a] = octree->grid.origin[a];
        // The last three entries are sizes, not the upper corner: an origin of -1 with an extent
        // of 4 means the box ends at 3.
        box[3 + a] = octree->grid.extent[a];
    }
}

int KeLP_remove_textured_objects(Octree *) { return 0; }
