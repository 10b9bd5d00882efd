// The soak: an octree under a small size limit answers a long stream of
// queries of every kind exactly as an unlimited octree of the same grid
// does, while its memory check drops records, compresses and evicts over
// and over, and its size after every check stays within what the header
// promises.
//
//   kelp_soak                     the short run that CTest runs (seconds)
//   kelp_soak --full              1,000,000 triangles, 20,000,000 rays per
//                                 scene and mode (an hour or more)
//   kelp_soak --triangles N --rays N --limit BYTES --scene terrain|soup
//             --mode normal|saving --layout default|packed --seed S
//
// The limited octree runs in both layouts (the packed one with
// KeLP_set_packed_leaves), the reference always in the default one.
//
// Prints one line of figures per scene, mode and layout: rays, checks, drops
// (of the records; of the packed blocks alone), compressions, evictions,
// limit raises, agreement, rays per second of the
// limited and the reference octree, the largest size sampled after a check,
// and the process's peak memory. Exits 1 on any disagreement or any size
// beyond the promise.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KeLP.h"
#include "memory_watch.h"
#include "octree_pair.h"
#include "scenes.h"
#include "soak_rays.h"

namespace {

struct Options {
    int triangles = 120000;
    long rays = 60000;
    int limit = 5000001;
    std::vector<std::string> scenes = {"terrain", "soup"};
    std::vector<bool> modes = {false, true};
    std::vector<bool> packed_layouts = {false, true};
    unsigned seed = 1;
};

[[noreturn]] void usage(const char *arg) {
    std::fprintf(stderr,
                 "kelp_soak: unknown argument %s\n"
                 "usage: kelp_soak [--full] [--triangles N] [--rays N] [--limit BYTES]\n"
                 "                 [--scene terrain|soup] [--mode normal|saving]\n"
                 "                 [--layout default|packed] [--seed S]\n",
                 arg);
    std::exit(2);
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--full") {
            o.triangles = 1000000;
            o.rays = 20000000;
            o.limit = 30000000;
        } else if (a == "--triangles" && has_value) {
            o.triangles = std::atoi(argv[++i]);
        } else if (a == "--rays" && has_value) {
            o.rays = std::atol(argv[++i]);
        } else if (a == "--limit" && has_value) {
            o.limit = std::atoi(argv[++i]);
        } else if (a == "--scene" && has_value) {
            o.scenes = {argv[++i]};
            if (o.scenes[0] != "terrain" && o.scenes[0] != "soup") usage(argv[i]);
        } else if (a == "--mode" && has_value) {
            const std::string m = argv[++i];
            if (m != "normal" && m != "saving") usage(argv[i]);
            o.modes = {m == "saving"};
        } else if (a == "--layout" && has_value) {
            const std::string l = argv[++i];
            if (l != "default" && l != "packed") usage(argv[i]);
            o.packed_layouts = {l == "packed"};
        } else if (a == "--seed" && has_value) {
            o.seed = static_cast<unsigned>(std::atol(argv[++i]));
        } else {
            usage(argv[i]);
        }
    }
    return o;
}

long peak_rss_mb() {
#ifdef _WIN32
    return -1;  // not measured there
#else
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;  // kilobytes on Linux
#endif
}

// One scene in one mode and layout. Returns false on a disagreement or a
// broken promise.
bool soak(const Options &o, const std::string &scene_name, bool memory_saving, bool packed) {
    kelp_bench::TerrainScene terrain(o.triangles);
    kelp_bench::SoupScene soup(o.triangles, o.seed);
    const bool is_terrain = scene_name == "terrain";
    kelp_soak::PairOptions po{};
    po.vertex_fn = is_terrain ? &kelp_bench::TerrainScene::vertex : &kelp_bench::SoupScene::vertex;
    po.user_data = is_terrain ? static_cast<void *>(&terrain) : static_cast<void *>(&soup);
    po.surfaces = o.triangles;
    po.size_limit = o.limit;
    po.memory_saving = memory_saving;
    po.packed_leaves = packed;
    po.seed = o.seed;
    kelp_soak::OctreePair pair(po);
    const std::string name =
        scene_name + (memory_saving ? " saving" : " normal") + (packed ? " packed" : " default");
    const std::string grid = pair.grid_difference();
    if (!grid.empty()) {
        std::printf("%s: the reference has another grid: %s\n", name.c_str(), grid.c_str());
        return false;
    }

    kelp_soak::MemoryWatch watch(pair.limited());
    const kelp_soak::QueryStream stream(o.seed);
    long disagreements = 0;
    long kinds[static_cast<int>(kelp_soak::Kind::kCount)] = {};
    double limited_seconds = 0, reference_seconds = 0;
    for (long i = 0; i < o.rays; ++i) {
        const kelp_soak::Query q = stream.at(static_cast<uint64_t>(i));
        ++kinds[static_cast<int>(q.kind)];
        const std::string why = pair.run(q, watch, limited_seconds, reference_seconds);
        if (!why.empty() && disagreements++ < 5)
            std::printf("  query %ld disagrees: %s\n", i, why.c_str());
    }

    const kelp_soak::MemoryFigures &m = watch.figures();
    const int reference_size = KeLP_print_size(nullptr, pair.reference());
    std::printf(
        "%s: %d triangles, %ld rays (nearest %ld, no record %ld, shadow %ld, visibility "
        "%ld, multi %ld), limit %.2f MB (at the end %.2f MB): %ld checks, %ld drops, %ld drops "
        "of the blocks alone, %ld compressions, %ld evictions, %ld raises; agreement %.4f%% (%ld "
        "differ); %.0f rays/s "
        "limited, %.0f rays/s reference; largest size after a check %.2f MB (surface table %.2f "
        "MB, memblock 0 %.2f MB), reference %.2f MB, peak memory %ld MB\n",
        name.c_str(), o.triangles, o.rays, kinds[0], kinds[1], kinds[2], kinds[3], kinds[4],
        o.limit * 1e-6, m.final_limit * 1e-6, m.checks, m.drops, m.block_drops, m.compressions,
        m.evictions, m.raises,
        100.0 * static_cast<double>(o.rays - disagreements) / static_cast<double>(o.rays),
        disagreements, o.rays / limited_seconds, o.rays / reference_seconds, m.peak_sample * 1e-6,
        m.peak_table * 1e-6, m.peak_base * 1e-6, reference_size * 1e-6, peak_rss_mb());
    if (m.violations)
        std::printf("  %ld broken promises, the first: %s\n", m.violations,
                    m.first_violation.c_str());
    std::fflush(stdout);
    return disagreements == 0 && m.violations == 0;
}

}  // namespace

int main(int argc, char **argv) {
    const Options o = parse(argc, argv);
    KeLP_VERBOSE = nullptr;
    bool ok = true;
    for (const std::string &scene : o.scenes)
        for (bool mode : o.modes)
            for (bool packed : o.packed_layouts) ok = soak(o, scene, mode, packed) && ok;
    return ok ? 0 : 1;
}
