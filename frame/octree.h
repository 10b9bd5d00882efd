// The context of one octree: parameters, arenas, grid geometry, callbacks
// and memblocks. Every field an octree owns lives in its arenas.
#pragma once

#include <cstdint>

#include "KeLP.h"
#include "frame/arena.h"

namespace kelp {

struct OctreeNode;
struct SurfaceTable;

constexpr int kMaxMemblocks = 1024;

// A unit of the node tree with an arena of its own, emptied independently.
struct Memblock {
    uint32_t last_used;     // ray counter when a trace last entered the cell; 0 when empty
    OctreeNode *backup[8];  // the anchor's children as they were right after its split
    OctreeNode *anchor;     // the top-level cell whose sub-tree this holds; null for memblock 0
    Arena *arena;
};

}  // namespace kelp

struct Octree {
    int locked;
    kelp::Arena *scene_arena;   // this record, the surface table, blocs, KeLP_alloc blocks
    kelp::Arena *record_arena;  // surface records and triangulation work nodes
    int memblock_count;
    kelp::Memblock *memblocks[kelp::kMaxMemblocks];
    int64_t size_limit;  // bytes; 0 means none; raised by a compression
    int64_t compress_target;
    int64_t total_size;  // bytes held by the arenas when last counted
    int cost_weight;
    int memory_mode;
    // Rays traced so far, the clock of the memblocks' ages. Unsigned, so that
    // counting past 2^31 wraps instead of overflowing.
    uint32_t ray_counter;
    int memblock_max_age;
    int surface_count;
    kelp::SurfaceTable *surface_table;
    KeLP_vertex_fn vertex_fn;
    KeLP_surface_filter_fn surface_filter;
    void *user_data;
    kelp::OctreeNode *root;
    double bbox_min[3];
    double bbox_max[3];
    double grid_origin[3];
    double grid_extent[3];
    double cell_size;
    int cells[3];
    int depth;
    int surface_threshold;
    int max_depth;
    double centre[3];
    double tangent;
    double min_half;
    double cull_half;
    double epsilon;
    // Walks running on this octree (a classify callback may trace again) and
    // whether a memory check fell due while one was running.
    int active_walks;
    int memory_check_deferred;
    // The host's facet callback and its user data (KeLP_set_facet_callback).
    KeLP_facet_fn facet_fn;
    void *facet_user_data;
};

namespace kelp {

// Bytes held by scene_arena, record_arena and every memblock's arena.
int64_t count_total_size(const Octree *octree);

}  // namespace kelp
