// The root's split at lock and the on-demand builds the walk calls.
#include <cmath>

#include "octree/cells.h"
#include "octree/memblock.h"
#include "octree/subdivide.h"

namespace kelp {
namespace {

bool is_pending(const void *entry) { return *static_cast<const int32_t *>(entry) < 0; }

// The sub-cells inside each child, as mask bits.
struct ChildSubcells {
    uint64_t of[8];
};
constexpr ChildSubcells make_child_subcells() {
    ChildSubcells t{};
    for (int i = 0; i < kSubcells; ++i) t.of[subcell_child(i)] |= uint64_t(1) << i;
    return t;
}
constexpr ChildSubcells kChildSubcells = make_child_subcells();

// The sub-cells that the children of split `node` can hold anything in:
// none inside an empty child.
uint64_t mask_of_children(const OctreeNode *node) {
    uint64_t mask = 0;
    for (int c = 0; c < 8; ++c)
        if (node->children[c]) mask |= kChildSubcells.of[c];
    return mask;
}

// The table of split `node`, every entry not built, in the packed layout
// after its occupancy mask.
void **new_subcell_table(const OctreeNode *node, const Octree *octree, Arena *arena, int entries) {
    const int64_t mask_bytes = octree->params.packed_leaves ? sizeof(uint64_t) : 0;
    char *at = static_cast<char *>(arena_alloc(mask_bytes + entries * sizeof(void *), arena));
    if (mask_bytes) *reinterpret_cast<uint64_t *>(at) = mask_of_children(node);
    auto **table = reinterpret_cast<void **>(at + mask_bytes);
    for (int i = 0; i < kSubcells; ++i) table[i] = not_built();
    return table;
}

}  // namespace

void split_root(Octree *octree) {
    OctreeNode *root = octree->grid.root;
    octree->grid.min_half = root->geo.half / (std::pow(2.0, octree->params.max_depth) * 0.9);
    Arena *arena = octree->memory.memblocks[0]->arena;
    subdivide_node(root, octree, arena, ChildLeaves::when_futile);

    const int cx = octree->grid.cells[0], cy = octree->grid.cells[1], cz = octree->grid.cells[2];
    auto ****table = static_cast<void ****>(arena_alloc(int64_t(cx) * sizeof(void ***), arena));
    for (int x = 0; x < cx; ++x) {
        table[x] = static_cast<void ***>(arena_alloc(int64_t(cy) * sizeof(void **), arena));
        for (int y = 0; y < cy; ++y) {
            auto **column = static_cast<void **>(arena_alloc(int64_t(cz) * sizeof(void *), arena));
            for (int z = 0; z < cz; ++z) column[z] = not_built();
            table[x][y] = column;
        }
    }
    root->subcells = reinterpret_cast<void **>(table);
}

void expand_cell(OctreeNode *node, Octree *octree, Memblock *current, bool top_level) {
    double half = node->geo.half;
    if (octree->params.tangent != 0 && half < octree->grid.cull_half) {
        double d2 = 0;
        for (int a = 0; a < 3; ++a) {
            double d = node->geo.centre[a] - octree->params.centre[a];
            d2 += d * d;
        }
        if (half * half < octree->params.tangent * d2) {
            node->population = 0;
            node->culled_end = kWordEnd;  // where a leaf's list begins
            return;
        }
    }
    subdivide_node(node, octree, current->arena, ChildLeaves::never);
    void **table;
    if (top_level && octree->params.memory_mode) {
        table = new_subcell_table(node, octree, current->arena, kSubcells + 1);
        table[kSubcells] =
            node->population > kMemblockSurfaces ? create_memblock(node, octree) : current;
    } else {
        table = new_subcell_table(node, octree, current->arena, kSubcells);
    }
    node->subcells = table;
}

void *fetch_top_cell(Octree *octree, int x, int y, int z) {
    Memblock *mb0 = octree->memory.memblocks[0];
    OctreeNode *node = octree->grid.root;
    // A leaf above the grid's level stands for every top-level cell below it.
    for (int m = 1 << (octree->grid.depth - 1); m >= 1 && node && !is_leaf(node); m >>= 1) {
        if (is_pending(node)) subdivide_node(node, octree, mb0->arena, ChildLeaves::when_futile);
        int c = ((x & m) ? 1 : 0) + ((y & m) ? 2 : 0) + ((z & m) ? 4 : 0);
        node = node->children[c];
    }
    if (node && is_pending(node)) expand_cell(node, octree, mb0, true);
    top_cell_table(octree)[x][y][z] = node;
    return node;
}

void *fetch_subcell(OctreeNode *node, Octree *octree, int i, Memblock *current) {
    if (is_pending(node)) {
        // Not reached from a walk, which only descends into expanded nodes.
        // A node split here has no table yet: its `list` shares the storage,
        // and the entry written below must not land inside that list.
        subdivide_node(node, octree, current->arena, ChildLeaves::never);
        node->subcells = new_subcell_table(node, octree, current->arena, kSubcells);
    }
    OctreeNode *child = node->children[subcell_child(i)];
    void *result = nullptr;
    if (child && is_leaf(child)) {
        result = child;  // a leaf child stands for its eight sub-cells
    } else if (child) {
        if (is_pending(child)) subdivide_node(child, octree, current->arena, ChildLeaves::allowed);
        OctreeNode *g = child->children[(i % 2) + 2 * ((i / 4) % 2) + 4 * ((i / 16) % 2)];
        if (g && is_pending(g)) expand_cell(g, octree, current, false);
        result = g;
    }
    node->subcells[i] = result;
    // An empty sub-cell stays empty, except in an anchor's table, whose
    // entries go back to not built when its memblock is evicted and the
    // mask stays.
    if (!result && octree->params.packed_leaves && current->anchor != node)
        subcell_mask(node) &= ~(uint64_t(1) << i);
    return result;
}

namespace {

int64_t count_subcell_masks(const OctreeNode *node) {
    int64_t masks = 1;
    for (int i = 0; i < kSubcells; ++i) {
        const void *e = node->subcells[i];
        if (e && !is_not_built(e) && !is_leaf(e))
            masks += count_subcell_masks(static_cast<const OctreeNode *>(e));
    }
    return masks;
}

}  // namespace

int64_t subcell_mask_bytes(const Octree *octree) {
    // Only a split root has a TopCellTable.
    const OctreeNode *root = octree->grid.root;
    if (!octree->params.packed_leaves || !root || root->population <= 0) return 0;
    int64_t masks = 0;
    void ****top = top_cell_table(octree);
    for (int x = 0; x < octree->grid.cells[0]; ++x)
        for (int y = 0; y < octree->grid.cells[1]; ++y)
            for (int z = 0; z < octree->grid.cells[2]; ++z) {
                const void *e = top[x][y][z];
                if (e && !is_not_built(e) && !is_leaf(e))
                    masks += count_subcell_masks(static_cast<const OctreeNode *>(e));
            }
    return masks * int64_t(sizeof(uint64_t));
}

}  // namespace kelp
