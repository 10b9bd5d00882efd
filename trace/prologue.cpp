#include "trace/prologue.h"

#include "octree/compress.h"
#include "octree/node.h"

namespace kelp {

namespace {

// The memory check's measurement and response, for a check that fell due
// while a walk was running: the ray counter has moved on since, so the
// "every 1000 rays" test cannot be asked again.
void memory_check_due(Octree *octree) {
    if (octree->params.size_limit == 0) return;
    octree->memory.total_size = count_total_size(octree);
    if (octree->memory.total_size <= octree->params.size_limit) return;
    if (octree->params.memory_mode)
        compress_octree(octree);
    else if (octree->record_arena->total_bytes > 5000000)
        clear_surface_records(octree);
}

}  // namespace

void memory_check_on_trace(Octree *octree) {
    if (octree->trace.active_walks > 0) {
        octree->trace.memory_check_deferred = 1;
        return;
    }
    memory_check(octree);
}

WalkScope::~WalkScope() {
    if (--octree_->trace.active_walks == 0 && octree_->trace.memory_check_deferred) {
        octree_->trace.memory_check_deferred = 0;
        memory_check_due(octree_);
    }
}

}  // namespace kelp
