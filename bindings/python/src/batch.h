// Runs a batch of independent rows over worker threads, each tracing its
// own octree of the pool.
#ifndef KELP_PYTHON_BATCH_H
#define KELP_PYTHON_BATCH_H

#include <cstdint>
#include <functional>

#include "octree_pool.h"

namespace kelp_python {

// Traces rows [begin, end) on one octree.
using RowRange = std::function<void(Octree *octree, int64_t begin, int64_t end)>;
// Called on the calling thread about ten times a second while a long batch
// runs, with the rows finished so far, and once more with all of them when
// any batch completes; returns false to stop the batch.
using Supervisor = std::function<bool(int64_t rows_done)>;

// Runs rows [0, rows) in chunks on up to `threads` workers, fewer for a
// small batch. Returns false when the supervisor stopped it; the rows not
// reached are then left as they were.
bool run_batch(OctreePool &pool, int64_t rows, int threads, const RowRange &trace,
               const Supervisor &supervise);

}  // namespace kelp_python

#endif
