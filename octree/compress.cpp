/*
 * Brings an octree back under its size limit in stages: a check measures the memory, tries
 * dropping the packed blocks alone, then either compresses or drops the surface records.
 * Compression empties the record arena first, then evicts memblocks by age, counted in rays.
 * Whatever refers to an emptied arena is reset with it, through the surface slots and the record
 * generation.
 */
#include "octree/compress.h"

#include <cstdio>
#include <cstring>

#include "frame/arena.h"
#include "octree/memblock.h"
#include "octree/node.h"
#include "scene/surface_table.h"

namespace kelp {

void forget_packed_blocks(Octree *octree) {
    if (octree->packed_arena) arena_reset(octree->packed_arena);
    // Counted even without a packed arena, so the generation changes on every call.
    ++octree->memory.record_generation;
}

void clear_surface_records(Octree *octree) {
    // The slots still point into this arena until the loop below zeroes them, so no slot may be
    // read in between.
    arena_reset(octree->record_arena);
    forget_packed_blocks(octree);
    SurfaceTable *table = octree->scene.surface_table;
    for (int b = 0; b < table->bloc_count; ++b) {
        Bloc *bloc = table->blocs[b];
        if (!bloc->written) continue;  // all its slots are 0 already
        std::memset(bloc->slots, 0, bloc->slot_count * sizeof(void *));
        bloc->written = 0;
    }
}

bool drop_packed_blocks(Octree *octree) {
    Arena *packed = octree->packed_arena;
    // With a limit of 100 MB and 120 MB in use, 30 MB of packed blocks are dropped, leaving about
    // 90 MB; 10 MB are kept, since 110 MB would still be too much.
    if (!packed || octree->memory.total_size - packed->total_bytes + kArenaHeaderBytes >
                       octree->params.size_limit)
        return false;
    forget_packed_blocks(octree);
    octree->memory.total_size = count_total_size(octree);
    return true;
}

void memory_check(Octree *octree) {
    if (memory_check_falls_due(octree)) run_memory_check(octree);
}

void run_memory_check(Octree *octree) {
    if (octree->params.size_limit == 0) return;
    octree->memory.total_size = count_total_size(octree);
    if (octree->memory.total_size <= octree->params.size_limit) return;
    if (drop_packed_blocks(octree)) return;
    if (octree->params.memory_mode)
        compress_octree(octree);
    else if (octree->record_arena->total_bytes > kRecordDropBytes)
        clear_surface_records(octree);
}

void compress_octree(Octree *octree) {
    if (KeLP_VERBOSE)
        std::fprintf(KeLP_VERBOSE, "  before compression : %.2f MB\n",
                     octree->memory.total_size * 1e-6);
    int64_t base = octree->memory.memblocks[0]->arena->total_bytes;
    // Eviction never touches memblock 0, so a limit too close to its size could not be met.
    if (octree->params.size_limit < base + 10000000) {
        octree->params.size_limit = base + 11000000;
        if (KeLP_VERBOSE)
            std::fprintf(KeLP_VERBOSE, "  New size limit : %.2f MB\n",
                         octree->params.size_limit * 1e-6);
    }
    // Halfway, to leave room for growth before the limit is reached again: base 20 MB and limit 60
    // MB give 40 MB.
    octree->memory.compress_target = (base + octree->params.size_limit) / 2;
    clear_surface_records(octree);
    evict_memblocks(octree);
    octree->memory.total_size = count_total_size(octree);
    if (KeLP_VERBOSE)
        std::fprintf(KeLP_VERBOSE, "  after  compression : %.2f MB\n",
                     octree->memory.total_size * 1e-6);
}

void evict_memblocks(Octree *octree) {
    const int count = octree->memory.memblock_count;
    Memblock **mbs = octree->memory.memblocks;
    const uint32_t max_age = static_cast<uint32_t>(octree->memory.memblock_max_age);

    int64_t sum = mbs[0]->arena->total_bytes;
    for (int i = 1; i < count; ++i) {
        if (mbs[i]->last_used != 0 && memblock_age(octree, mbs[i]) > max_age)
            evict_memblock(mbs[i], octree);
        // Read after any eviction, so an emptied memblock counts only what its arena still holds.
        sum += mbs[i]->arena->total_bytes;
    }
    if (sum <= octree->memory.compress_target) return;

    // Least recently used first: the oldest stamp, the lowest index among
    // equal ones. Memblock 0 is never chosen; an empty memblock (stamp 0)
    // not until a ray enters its cell again.
    do {
        int oldest = 0;
        for (int i = 1; i < count; ++i) {
            if (mbs[i]->last_used == 0) continue;
            if (oldest == 0 || memblock_age(octree, mbs[i]) > memblock_age(octree, mbs[oldest]))
                oldest = i;
        }
        // All evictable memblocks are empty, so the loop ends even with the target missed.
        if (oldest == 0) return;
        sum -= mbs[oldest]->arena->total_bytes;
        evict_memblock(mbs[oldest], octree);
    } while (sum > octree->memory.compress_target);
}

}  // namespace kelp
