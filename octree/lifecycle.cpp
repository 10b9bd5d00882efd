// The octree's lifecycle as it reaches down through the layers: creating it
// (the frame's record with the scene's empty surface table), locking, which
// builds the first levels of the tree from the declared surfaces, and
// unlocking, which drops the whole tree and every record but keeps the
// surfaces and the parameters.
#include <cstdio>

#include "frame/diagnostics.h"
#include "frame/octree.h"
#include "octree/cells.h"
#include "octree/compress.h"
#include "octree/grid.h"
#include "octree/node.h"
#include "octree/threshold.h"
#include "scene/bounding_box.h"
#include "scene/surface_table.h"

using namespace kelp;

namespace {

void write_lock_report(const Octree *o) {
    FILE *f = KeLP_VERBOSE;
    if (!f) return;
    std::fprintf(f, "##octree locked...####################\n");
    std::fprintf(f, "    %d surfaces read\n", o->scene.surface_count);
    std::fprintf(f, "    %.2f MB used \n", o->memory.total_size * 1e-6);
    static const char *const kAxis = "xyz";
    for (int a = 0; a < 3; ++a)
        std::fprintf(f, "    bounding %c : %.4f %.4f (%.4f)\n", kAxis[a], o->grid.origin[a],
                     o->grid.origin[a] + o->grid.extent[a], o->grid.extent[a]);
    std::fprintf(f, "       virtual octree : %d (%d) - %d %d %d\n", 1 << o->grid.depth,
                 o->grid.depth, o->grid.cells[0], o->grid.cells[1], o->grid.cells[2]);
    std::fprintf(f, "    surface threshold : %d\n", o->params.surface_threshold);
    std::fprintf(f, "######################################\n");
}

}  // namespace

Octree *KeLP_initialize_octree(void) {
    Octree *octree = create_octree_record();
    octree->scene.surface_table = surface_table_create(octree->scene_arena);
    empty_box(octree->scene.bbox_min, octree->scene.bbox_max);
    return octree;
}

void KeLP_lock_octree(Octree *octree) {
    if (check_state(octree, 1, "KeLP_lock_octree")) return;
    int n = octree->scene.surface_table->surface_count;
    octree->scene.surface_count = n;
    if (n < 1) return;

    octree->locked = 1;
    // Every slot is 0 here (never locked, or unlock dropped the records),
    // so nothing points into the arena being emptied.
    arena_reset(octree->record_arena);
    KeLP_print_size(KeLP_VERBOSE, octree);  // the report is written only when the stream is set
    if (octree->params.surface_threshold == 0) choose_surface_threshold(octree);

    size_grid(octree);
    octree->grid.root->population = -n;
    octree->grid.root->list = make_initial_list(octree);
    split_root(octree);

    octree->memory.total_size = count_total_size(octree);
    write_lock_report(octree);

    const double *e = octree->grid.extent;
    double largest = e[0];
    if (!(largest >= e[1])) largest = e[1];
    if (e[2] > largest) largest = e[2];
    octree->grid.epsilon = largest * 1e-7;
}

void KeLP_unlock_octree(Octree *octree) {
    octree->locked = 0;
    clear_surface_records(octree);
    // The records of memblocks 1 and up lie in memblock 0's arena, reset next.
    for (int i = 1; i < octree->memory.memblock_count; ++i)
        arena_release(octree->memory.memblocks[i]->arena);
    octree->memory.memblock_count = 1;
    arena_reset(octree->memory.memblocks[0]->arena);
    octree->grid.root = nullptr;  // it lay in memblock 0's arena
    free_chunks_release();
    octree->params.surface_threshold = 0;
    KeLP_remove_textured_objects(octree);
}
