// The size report: one count of an octree's memory, printed by
// KeLP_print_size and handed over as figures by KeLP_get_size_report.
#include <cstdio>
#include <cstring>

#include "frame/arena.h"
#include "frame/diagnostics.h"
#include "frame/octree.h"
#include "octree/cells.h"

using namespace kelp;

namespace {

struct SizeFigures {
    int64_t total;
    int64_t incompressible;  // the scene and memblock 0: never dropped
    int64_t records;         // compressible data 1, the packed blocks included
    int64_t packed;
    int64_t masks;
    int64_t nodes;           // every memblock's arena
    int64_t compressible2;   // the memblocks other than 0
};

SizeFigures count_figures(const Octree *octree) {
    SizeFigures f;
    const int64_t memblock0 = octree->memory.memblocks[0]->arena->total_bytes;
    f.total = count_total_size(octree);
    f.incompressible = octree->scene_arena->total_bytes + memblock0;
    // The packed blocks go with the records: part of data 1.
    f.packed = octree->packed_arena ? octree->packed_arena->total_bytes : 0;
    f.records = octree->record_arena->total_bytes + f.packed;
    f.masks = subcell_mask_bytes(octree);
    f.compressible2 = f.total - f.incompressible - f.records;
    f.nodes = memblock0 + f.compressible2;
    return f;
}

}  // namespace

int KeLP_print_size(FILE *report, Octree *octree) {
    const SizeFigures s = count_figures(octree);
    octree->memory.total_size = s.total;
    if (report && KeLP_VERBOSE) {
        FILE *f = KeLP_VERBOSE;
        std::fprintf(f, "############################\n");
        std::fprintf(f, "%d memblocs\n", octree->memory.memblock_count);
        std::fprintf(f, "  incompressible data   : %.2f MB\n", s.incompressible * 1e-6);
        std::fprintf(f, "    compressible data 1 : %.2f MB\n", s.records * 1e-6);
        if (octree->params.packed_leaves) {
            std::fprintf(f, "        packed leaves   : %.2f MB\n", s.packed * 1e-6);
            std::fprintf(f, "  sub-cell masks        : %.2f MB\n", s.masks * 1e-6);
        }
        std::fprintf(f, "    compressible data 2 : %.2f MB\n", s.compressible2 * 1e-6);
        std::fprintf(f, "                  total : %.2f MB\n", s.total * 1e-6);
        std::fprintf(f, "                   free : %.2f MB\n", free_chunk_bytes() * 1e-6);
        std::fprintf(f, "############################\n");
    }
    return saturate_int(s.total);
}

void KeLP_get_size_report(KeLP_SizeReport *report, Octree *octree) {
    if (check_state(octree, -1, "KeLP_get_size_report")) return;
    if (!report) return;
    // Counts without storing: the memory check keeps its own count.
    const SizeFigures s = count_figures(octree);
    std::memset(report, 0, sizeof *report);
    report->total = s.total;
    report->incompressible = s.incompressible;
    report->records = s.records;
    report->packed = s.packed;
    report->masks = s.masks;
    report->nodes = s.nodes;
    report->free_chunks = free_chunk_bytes();
    report->size_limit = octree->params.size_limit;
    report->memblocks = octree->memory.memblock_count;
    report->locked = octree->locked;
}
