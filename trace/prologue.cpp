/*
 * Runs the memory check at once when no walk is active, otherwise sets a flag that the last
 * WalkScope to close acts on.
 */
#include "trace/prologue.h"

#include "octree/compress.h"

namespace kelp {

void memory_check_on_trace(Octree *octree) {
    if (octree->trace.active_walks > 0) {
        octree->trace.memory_check_deferred = 1;
        return;
    }
    run_memory_check(octree);
}

WalkScope::~WalkScope() {
    if (--octree_->trace.active_walks == 0 && octree_->trace.memory_check_deferred) {
        octree_->trace.memory_check_deferred = 0;
        run_memory_check(octree_);
    }
}

}  // namespace kelp
