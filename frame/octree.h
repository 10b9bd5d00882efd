// The context of one octree: parameters, arenas, grid geometry, callbacks
// and memblocks. Every field an octree owns lives in its arenas.
#pragma once

#include <cstdint>

#include "KeLP.h"
#include "frame/arena.h"

namespace kelp {

struct OctreeNode;
struct SurfaceTable;
struct PackedIndex;

constexpr int kMaxMemblocks = 1024;
// The deepest max_depth KeLP_set_max_depth accepts.
constexpr int kMaxDepthLimit = 28;

// A unit of the node tree with an arena of its own, emptied independently.
struct Memblock {
    uint32_t last_used;     // ray counter when a trace last entered the cell; 0 when empty
    OctreeNode *backup[8];  // the anchor's children as they were right after its split
    OctreeNode *anchor;     // the top-level cell whose sub-tree this holds; null for memblock 0
    Arena *arena;
};

// The fields of an octree, grouped by the folder that writes them. Any
// folder may read any group; only its owner writes it.

// The parameter calls (frame/octree.cpp) set these while unlocked. The lock
// chooses surface_threshold when the host left it 0, and a compression may
// raise size_limit.
struct Parameters {
    int64_t size_limit;  // bytes; 0 means none
    int cost_weight;
    int memory_mode;
    int surface_threshold;
    int max_depth;
    double centre[3];  // the culling viewpoint, with its tangent (0: no culling)
    double tangent;
    int packed_leaves;  // KeLP_set_packed_leaves: leaves tested through packed blocks
};

// The host's surfaces as scene/ declares them, and the box they and the
// facets span; grid sizing widens the box by its margins at lock.
struct SceneInput {
    int surface_count;  // as counted by the last lock
    SurfaceTable *surface_table;
    KeLP_vertex_fn vertex_fn;
    KeLP_surface_filter_fn surface_filter;
    void *user_data;
    double bbox_min[3];
    double bbox_max[3];
    // The host's facet callback and its user data (KeLP_set_facet_callback).
    KeLP_facet_fn facet_fn;
    void *facet_user_data;
};

// The tree's geometry, sized at lock by octree/ and read by every walk.
struct GridGeometry {
    OctreeNode *root;
    double origin[3];  // the grid's lower corner and its size along each axis
    double extent[3];
    double cell_size;
    int cells[3];     // top-level cells along each axis
    int depth;        // virtual levels above the top-level cells
    double min_half;  // below this half edge a node is not split again
    double cull_half;
    double epsilon;  // every trace's min_distance
};

// What octree/compress.cpp and octree/memblock.cpp keep to hold the octree
// under its size limit.
struct MemoryState {
    int memblock_count;
    Memblock *memblocks[kMaxMemblocks];
    int64_t compress_target;
    int64_t total_size;  // bytes held by the arenas when last counted
    int memblock_max_age;
    // Counts the drops of the surface records and of the packed blocks
    // made from them: the packed layout's index knows by it that it went.
    uint32_t record_generation;
};

// The trace calls' bookkeeping (trace/).
struct TraceState {
    // Rays traced so far, the clock of the memblocks' ages. Unsigned, so that
    // counting past 2^31 wraps instead of overflowing.
    uint32_t ray_counter;
    // Walks running on this octree (a classify callback may trace again) and
    // whether a memory check fell due while one was running.
    int active_walks;
    int memory_check_deferred;
    // The packed layout's index of its blocks, in packed_arena: valid while
    // packed_generation equals memory.record_generation.
    PackedIndex *packed_index;
    uint32_t packed_generation;
    uint32_t packed_capacity;  // entries the index grew to, the next one's start
    // The octree's size without its blocks as last counted for packing,
    // and the ray it was counted at (in 64s), so that blocks stop where the
    // size limit is.
    int64_t size_without_blocks;
    uint32_t packed_size_rays;
};

}  // namespace kelp

struct Octree {
    int locked;                 // written by octree/lock.cpp
    kelp::Arena *scene_arena;   // this record, the surface table, blocs, KeLP_alloc blocks
    kelp::Arena *record_arena;  // surface records and triangulation work nodes
    // The packed layout's blocks of the leaves, made with the first of them
    // (null in the default layout); emptied whenever the records are dropped.
    kelp::Arena *packed_arena;
    kelp::Parameters params;
    kelp::SceneInput scene;
    kelp::GridGeometry grid;
    kelp::MemoryState memory;
    kelp::TraceState trace;
};

namespace kelp {

// A new octree record with its arenas, memblock 0 and the default
// parameters, still without a surface table and bounding box, which
// KeLP_initialize_octree adds.
Octree *create_octree_record();

// Bytes held by scene_arena, record_arena, packed_arena and every
// memblock's arena.
int64_t count_total_size(const Octree *octree);

}  // namespace kelp
