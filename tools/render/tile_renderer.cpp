/*
 * Renders a picture in square tiles, with one thread per octree. Workers draw tile numbers from a
 * shared atomic counter and write disjoint pixels, so the pixel array needs no lock; ray counts
 * and octree sizes are added up under a mutex. The calling thread only reports progress until the
 * last worker has finished.
 */
#include "tile_renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "usable_cores.h"

namespace render {

// Rounds up on both axes, so partial tiles at the edges count: 1280 x 720 with 32-pixel tiles
// gives 40 x 23 = 920.
int tile_count(int width, int height) {
    return ((width + kTileSize - 1) / kTileSize) * ((height + kTileSize - 1) / kTileSize);
}

int worker_count(int asked, int width, int height) {
    return std::max(1, std::min({asked, tile_count(width, height), kelp_host::usable_cores()}));
}

RenderOutcome render_picture(const Shading &shading,
                             std::vector<std::unique_ptr<WorkerOctree>> &octrees,
                             std::vector<Rgb> &pixels, Progress &progress, bool size_reports) {
    const Camera &cam = shading.camera;
    const int tiles_x = (cam.width + kTileSize - 1) / kTileSize;
    const int tiles_y = (cam.height + kTileSize - 1) / kTileSize;
    const int tiles = tiles_x * tiles_y;
    pixels.assign(static_cast<size_t>(cam.width) * cam.height, Rgb{0, 0, 0});

    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex lock;  // guards `outcome`, `finished` and the size reports
    std::condition_variable wake;
    int finished = 0;
    RenderOutcome outcome;

    auto worker = [&](WorkerOctree &w) {
        KelpTracer tracer(w.octree, &w.source);
        // Each fetch_add hands out a different tile; a worker stops at its first number past the
        // end.
        for (int t; (t = next.fetch_add(1)) < tiles;) {
            int x0 = (t % tiles_x) * kTileSize, y0 = (t / tiles_x) * kTileSize;
            int x1 = std::min(x0 + kTileSize, cam.width), y1 = std::min(y0 + kTileSize, cam.height);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    pixels[static_cast<size_t>(y) * cam.width + x] =
                        shade_pixel(shading, tracer, x, y);
            done.fetch_add(1);
            wake.notify_one();
        }
        {
            std::lock_guard<std::mutex> g(lock);
            outcome.counts += tracer.counts;
            outcome.octree_bytes += KeLP_print_size(size_reports ? stderr : nullptr, w.octree);
        }
        // Runs after the size was read and outside the lock, so that workers can free their
        // octrees side by side.
        w.release();
        std::lock_guard<std::mutex> g(lock);
        ++finished;
        wake.notify_one();
    };

    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<std::thread> threads;
    for (auto &w : octrees) threads.emplace_back(worker, std::ref(*w));
    {
        std::unique_lock<std::mutex> g(lock);
        while (finished < static_cast<int>(threads.size())) {
            // Tile notifications are sent without the lock and may be missed; the timeout bounds
            // the delay.
            wake.wait_for(g, std::chrono::milliseconds(100));
            progress.update(done.load(), elapsed());
        }
    }
    // The threads use this function's locals by reference, so they must end before it returns.
    for (auto &t : threads) t.join();
    outcome.seconds = elapsed();
    progress.finish(outcome.seconds);
    return outcome;
}

}  // namespace render
