// Renders the picture in square tiles, one worker thread per octree.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kelp_tracer.h"
#include "octree_set.h"
#include "progress.h"
#include "shading.h"

namespace render {

constexpr int kTileSize = 32;

// Tiles of a width x height picture, the last row and column possibly cut.
int tile_count(int width, int height);

// Worker threads for a picture. Each costs an octree of the whole scene, and
// a worker beyond the cores or the tiles only adds one: at most one per core
// and one per tile, at least one.
int worker_count(int asked, int width, int height);

struct RenderOutcome {
    RayCounts counts;
    int64_t octree_bytes = 0;  // KeLP_print_size of every octree, after the render
    double seconds = 0;
};

// Fills `pixels` (width x height, row 0 at the bottom). Each worker frees
// its octree when it is done, on its own thread. With `size_reports` the
// library writes each octree's size report as well.
RenderOutcome render_picture(const Shading &shading,
                             std::vector<std::unique_ptr<WorkerOctree>> &octrees,
                             std::vector<Rgb> &pixels, Progress &progress, bool size_reports);

}  // namespace render
