/*
 * Gives a large top-level cell's sub-tree its own arena and takes it back. Creation saves the
 * anchor's children while they are still pending; eviction copies them over the live nodes, so a
 * later walk splits them afresh.
 */
#include "octree/memblock.h"

#include "frame/arena.h"
#include "octree/compress.h"

namespace kelp {

Memblock *create_memblock(OctreeNode *anchor, Octree *octree) {
    // At the cap the cell builds into memblock 0, which is never evicted.
    if (octree->memory.memblock_count == kMaxMemblocks) return octree->memory.memblocks[0];
    Arena *arena0 = octree->memory.memblocks[0]->arena;
    auto *mb = static_cast<Memblock *>(arena_alloc(sizeof(Memblock), arena0));
    mb->anchor = anchor;
    // Each slot gets storage first, because restore_children copies only into non-null slots;
    // slots without a child end up null.
    for (int c = 0; c < 8; ++c)
        mb->backup[c] = static_cast<OctreeNode *>(arena_alloc(sizeof(OctreeNode), arena0));
    restore_children(mb->backup, anchor->children);
    mb->arena = arena_create();
    mb->last_used = 0;
    octree->memory.memblocks[octree->memory.memblock_count++] = mb;
    return mb;
}

void restore_children(OctreeNode *dst[8], OctreeNode *const src[8]) {
    for (int c = 0; c < 8; ++c) {
        if (dst[c] && src[c])
            *dst[c] = *src[c];
        else
            dst[c] = nullptr;
    }
}

void evict_memblock(Memblock *mb, Octree *octree) {
    OctreeNode *anchor = mb->anchor;
    restore_children(anchor->children, mb->backup);
    for (int i = 0; i < kSubcells; ++i) anchor->subcells[i] = not_built();
    arena_reset(mb->arena);
    mb->last_used = 0;
    // The leaves' lists were in the arena: other leaves' lists will take
    // their addresses.
    if (octree->params.packed_leaves) forget_packed_blocks(octree);
}

}  // namespace kelp
