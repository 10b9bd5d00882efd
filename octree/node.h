// Octree nodes, leaves, surface lists and the tables that the walk reads.
//
// OctreeNode (80 bytes):
//   population   int32   < 0 pending (-surfaces), > 0 split (+surfaces), 0 culled
//   (4 bytes)            a culled node keeps its end word here, where a leaf's list starts
//   geometry     32/64   pending: centre[3] and half; split: children[8]
//   list         8       pending or split: SurfaceList; expanded: SubcellTable;
//                        root after lock: TopCellTable
// OctreeLeaf: int32 0, then the SurfaceList directly (byte 4 on).
// Any table entry whose first int32 is 0 is read as a leaf.
#pragma once

#include <cstdint>

#include "frame/octree.h"
#include "octree/surface_list.h"

namespace kelp {

struct NodeGeometry {
    double centre[3];
    double half;
};

struct OctreeNode {
    int32_t population;
    uint16_t culled_end;  // the end word of a culled node, read as a leaf's empty list
    uint16_t unused;
    union {
        NodeGeometry geo;         // pending: the cube
        OctreeNode *children[8];  // split: the children, the cube forgotten
    };
    union {
        uint16_t *list;
        void **subcells;
    };
};

// A table entry that has not been built yet.
inline void *not_built() { return reinterpret_cast<void *>(uintptr_t(1)); }
inline bool is_not_built(const void *entry) { return entry == not_built(); }

// A non-null, built entry: a leaf (or culled node) when its first int32 is 0.
inline bool is_leaf(const void *entry) { return *static_cast<const int32_t *>(entry) == 0; }
inline const uint16_t *leaf_list(const void *entry) {
    return reinterpret_cast<const uint16_t *>(static_cast<const char *>(entry) + 4);
}

// The SubcellTable of an expanded node: 64 entries, index x + 4y + 16z;
// in memory-saving mode a top-level cell's table has a 65th, its owner.
constexpr int kSubcells = 64;
// The child of an expanded node that holds sub-cell i: bit 1 of each of the
// sub-cell's coordinates.
constexpr int subcell_child(int i) {
    return ((i / 2) % 2) + 2 * ((i / 8) % 2) + 4 * ((i / 32) % 2);
}
inline Memblock *subcell_owner(const OctreeNode *node) {
    return static_cast<Memblock *>(node->subcells[kSubcells]);
}

// The TopCellTable, indexed [x][y][z] (x pointers to y pointers to z
// entries), hangs from the root's `subcells`.
inline void ****top_cell_table(const Octree *octree) {
    return reinterpret_cast<void ****>(octree->grid.root->subcells);
}

// Builds top-level cell (x, y, z) now: null, a leaf (culled) or an expanded
// node; also stored in the TopCellTable.
void *fetch_top_cell(Octree *octree, int x, int y, int z);

// Builds entry i of an expanded node's SubcellTable now, records taken from
// `current`'s arena: null, a leaf, a culled node or an expanded node.
void *fetch_subcell(OctreeNode *node, Octree *octree, int i, Memblock *current);

}  // namespace kelp
