// Declaring the host's surfaces and reading the blocs of slots.
#include "scene/surface_table.h"

#include <cstring>

#include "frame/diagnostics.h"
#include "scene/bounding_box.h"

using namespace kelp;

namespace kelp {

// Lays out one slot per declared surface, in blocs taken from the scene arena, and lets callers
// read them bloc by bloc. A declaration checks its arguments before changing anything, stores the
// callbacks, builds zeroed blocs, then asks the host for each surface's vertices to compute the
// bounding box. The table created here starts empty and must be in the octree's scene before the
// other functions run.
SurfaceTable *surface_table_create(Arena *scene_arena) {
    auto *t = static_cast<SurfaceTable *>(arena_alloc(sizeof(SurfaceTable), scene_arena));
    t->bloc_size = kBlocSize;
    t->bloc_count = 0;
    t->surface_count = 0;
    return t;
}

}  // namespace kelp

void KeLPX_define_external_data(KeLP_vertex_fn vertex_fn, KeLP_surface_filter_fn surface_filter,
                                void *user_data, int n, Octree *octree) {
    static const char kName[] = "KeLPX_define_external_data";
    if (check_state(octree, 1, kName)) return;
    if (n < 0 || n > kMaxSurfaces) {
        warn(kName,
             "    Improper number of surfaces. Must be between 0 and 134217728. "
             "Changes not taken into account.\n");
        return;
    }
    if (n > 0 && !vertex_fn) {
        warn(kName, "    No vertex callback. Changes not taken into account.\n");
        return;
    }
    SurfaceTable *table = octree->scene.surface_table;
    octree->scene.surface_count = n;
    table->surface_count = n;
    octree->scene.vertex_fn = vertex_fn;
    octree->scene.surface_filter = surface_filter;
    octree->scene.user_data = user_data;

    table->bloc_size = kBlocSize;
    table->bloc_count = 0;
    // Full blocs come first and the last takes the remainder: n = 10000 gives blocs of 8192 and
    // 1808 slots. surface_slot() relies on this, since it finds a slot by shift and mask alone.
    for (int remaining = n; remaining > 0;) {
        auto *bloc = static_cast<Bloc *>(arena_alloc(sizeof(Bloc), octree->scene_arena));
        table->blocs[table->bloc_count++] = bloc;
        bloc->slot_count = static_cast<uint16_t>(remaining < kBlocSize ? remaining : kBlocSize);
        bloc->written = 0;
        remaining -= bloc->slot_count;
        bloc->slots = static_cast<void **>(
            arena_alloc(int64_t(bloc->slot_count) * sizeof(void *), octree->scene_arena));
        // A null slot means its record is still to be built, and arena memory may be reused, so it
        // must be cleared.
        std::memset(bloc->slots, 0, bloc->slot_count * sizeof(void *));
    }
    // With no surfaces the box keeps its previous values.
    if (n == 0) return;

    // The declaration restarts the box: each axis starts afresh at its first
    // admitted coordinate, and the facets added before are forgotten.
    empty_box(octree->scene.bbox_min, octree->scene.bbox_max);
    double p[3][3];
    for (int i = 0; i < n; ++i) {
        // The callback runs during the declaration itself, so user_data must already be usable.
        vertex_fn(i, user_data, p[0], p[1], p[2]);
        for (const double *v : p) widen_box(octree->scene.bbox_min, octree->scene.bbox_max, v);
    }
}

int KeLP_number_of_blocs(Octree *octree) { return octree->scene.surface_table->bloc_count; }

// Gives the table's own slot array, not a copy; slots may be null when only the count is wanted.
// An index out of range returns 0 and leaves *slots untouched.
int KeLP_get_bloc(int bloc, void ***slots, Octree *octree) {
    SurfaceTable *table = octree->scene.surface_table;
    if (bloc < 0 || bloc >= table->bloc_count) return 0;
    if (slots) *slots = table->blocs[bloc]->slots;
    return table->blocs[bloc]->slot_count;
}
