/*
 * Finishes each worker's octree before starting the next: settings first, then the scene's
 * callbacks, then the lock. Each octree's source keeps a pointer to `scene`, which must therefore
 * outlive the octrees.
 */
#include "octree_set.h"

#include <cstdlib>

namespace render {

std::vector<std::unique_ptr<WorkerOctree>> make_octrees(const Scene &scene,
                                                        const OctreeSettings &settings, int count) {
    std::vector<std::unique_ptr<WorkerOctree>> octrees;
    for (int i = 0; i < count; ++i) {
        auto w = std::make_unique<WorkerOctree>();
        w->source.scene = &scene;
        w->octree = KeLP_initialize_octree();
        // An absent limit skips the call, while 0 is passed on and means no limit.
        if (settings.memory_limit)
            KeLP_set_parameters(static_cast<int>(*settings.memory_limit), 0, w->octree);
        if (settings.memory_saving) KeLPMEMORY_set(w->octree);
        KeLP_set_packed_leaves(settings.packed_leaves ? 1 : 0, w->octree);
        if (settings.surface_threshold > 0)
            KeLP_set_surface_threshold(settings.surface_threshold, w->octree);
        // The address of `source` stays good after push_back, which moves the unique_ptr and not
        // the object it owns.
        KeLPX_define_external_data(scene_vertices,
                                   scene.has_transparent() ? opaque_during_occlusion : nullptr,
                                   &w->source, scene.surface_count(), w->octree);
        std::srand(kGridSeed);
        KeLP_lock_octree(w->octree);
        octrees.push_back(std::move(w));
    }
    return octrees;
}

}  // namespace render
