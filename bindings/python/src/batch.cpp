#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kelp_python {

namespace {

// Rows a worker takes at a time: the workers still end together.
constexpr int64_t kChunkRows = 256;
// A further worker, with its own octree to lock and build, only for this
// many more rows.
constexpr int64_t kRowsPerWorker = 4096;
// Batches up to this size run on the calling thread, supervised once at the end.
constexpr int64_t kInlineRows = 4096;

// One worker's share of a batch; on a cache line of its own, since its
// owner takes from it all the time and the others only at the end.
struct alignas(64) HomeBlock {
    std::atomic<int64_t> next{0};
    int64_t end = 0;
};

}  // namespace

bool run_batch(OctreePool &pool, int64_t rows, int threads, const RowRange &trace,
               const Supervisor &supervise) {
    if (rows <= 0) return true;
    const int64_t wanted = (rows + kRowsPerWorker - 1) / kRowsPerWorker;
    const int workers = int(std::max<int64_t>(1, std::min<int64_t>(threads, wanted)));
    if (workers == 1 && rows <= kInlineRows) {
        trace(pool.octree(0, [] { return true; }), 0, rows);
        if (supervise) supervise(rows);  // the one report: every row is done
        return true;
    }

    // Each worker has a home block of the rows, a share of them in one
    // piece, taken in chunks; a worker done with its block takes chunks of
    // the others'. Neighbouring rays (a region of a camera's image) stay on
    // one octree, and the same batch traced again finds each octree's cells
    // where it built them.
    std::vector<HomeBlock> blocks(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) {
        blocks[size_t(i)].next = rows * i / workers;
        blocks[size_t(i)].end = rows * (i + 1) / workers;
    }
    std::atomic<int64_t> done{0};
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable finished;
    int running = workers;
    auto rows_left = [&] {
        if (stop.load()) return false;
        for (const HomeBlock &b : blocks)
            if (b.next.load() < b.end) return true;
        return false;
    };
    auto work = [&](int index) {
        // A worker still waiting to make its octree when the others have
        // taken every row makes none: the call returns without that lock.
        Octree *octree = pool.octree(index, rows_left);
        for (int k = 0; octree && k < workers; ++k) {
            HomeBlock &block = blocks[size_t((index + k) % workers)];
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) break;
                const int64_t begin = block.next.fetch_add(kChunkRows);
                if (begin >= block.end) break;
                const int64_t end = std::min(block.end, begin + kChunkRows);
                trace(octree, begin, end);
                done.fetch_add(end - begin, std::memory_order_relaxed);
            }
        }
        std::lock_guard<std::mutex> hold(m);
        if (--running == 0) finished.notify_all();
    };
    std::vector<std::thread> pool_threads;
    pool_threads.reserve(workers);
    for (int i = 0; i < workers; ++i) pool_threads.emplace_back(work, i);

    bool completed = true;
    {
        std::unique_lock<std::mutex> wait(m);
        while (running > 0) {
            finished.wait_for(wait, std::chrono::milliseconds(100));
            if (running == 0) break;
            wait.unlock();
            if (supervise && !supervise(done.load()) && completed) {
                completed = false;
                stop = true;
            }
            wait.lock();
        }
    }
    for (std::thread &t : pool_threads) t.join();
    if (completed && supervise) supervise(done.load());
    return completed;
}

}  // namespace kelp_python
