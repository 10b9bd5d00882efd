/*
 * Checks, ray by ray, that an octree drops memory only when a memory check is due, and then drops
 * what its limit calls for. before() must run ahead of each ray and after() behind it: the first
 * stores the counter, the arena sizes and whether a check is due, the second compares them with
 * the octree's new state. Breaches and statistics gather in figures_, so a run goes on past a
 * violation.
 */
#include "memory_watch.h"

#include <sstream>

#include "frame/arena.h"
#include "frame/octree.h"
#include "octree/compress.h"

namespace kelp_soak {
namespace {

// A ray builds a few cells and records at most: far less than this.
constexpr int64_t kOneRay = 2000000;

int64_t packed_bytes(const Octree *octree) {
    return octree->packed_arena ? octree->packed_arena->total_bytes : 0;
}

}  // namespace

// Up to limit plus margin passes in either mode: 7000001 bytes for a limit of 5000001 and a margin
// of 2000000. Above that, plain mode bounds only the records, while memory saving allows the
// surface table on top of the limit.
bool within_promise(bool memory_saving, int64_t total, int64_t records, int64_t limit,
                    int64_t surface_table_bytes, int64_t margin) {
    if (total <= limit + margin) return true;
    if (!memory_saving) return records <= kelp::kRecordDropBytes + margin;
    return total <= limit + surface_table_bytes + margin;
}

MemoryWatch::MemoryWatch(Octree *limited) : octree_(limited) {}

void MemoryWatch::before() {
    counter_ = octree_->trace.ray_counter;
    records_ = octree_->record_arena->total_bytes;
    packed_ = packed_bytes(octree_);
    // Tests the number the coming ray will get if it is counted; a limit of 0 means no check is
    // ever due.
    due_ = octree_->params.size_limit != 0 && (counter_ + 1) % kelp::kMemoryCheckRays == 0;
    if (!due_) return;
    total_ = kelp::count_total_size(octree_);
    limit_ = octree_->params.size_limit;
    blocks_.resize(static_cast<size_t>(octree_->memory.memblock_count));
    for (size_t i = 0; i < blocks_.size(); ++i)
        blocks_[i] = octree_->memory.memblocks[i]->arena->total_bytes;
}

void MemoryWatch::after() {
    const int64_t records = octree_->record_arena->total_bytes;
    const bool counted = octree_->trace.ray_counter != counter_;
    const bool blocks_dropped = packed_bytes(octree_) < packed_;
    // A due ray that left the counter unchanged ran no check, so it may not drop anything either.
    if (!due_ || !counted) {
        if (records < records_) violation("records dropped outside a memory check");
        if (blocks_dropped) violation("packed blocks dropped outside a memory check");
        return;
    }
    ++figures_.checks;
    const bool memory_saving = octree_->params.memory_mode != 0;
    const bool over = total_ > limit_;
    const bool dropped = records < records_;
    if (dropped) ++figures_.drops;
    if (blocks_dropped && !dropped) ++figures_.block_drops;
    // Over by no more than its packed blocks, the octree drops them alone.
    const bool blocks_enough = packed_ > 0 && total_ - packed_ + kelp::kArenaHeaderBytes <= limit_;
    // With limit 5000001, total 6000000 and packed 1500000, the rest fits: the blocks must shrink
    // and the records stay.
    if (over && blocks_enough && (dropped || !blocks_dropped))
        violation("an octree over its limit by its blocks alone did not drop just them");
    if (memory_saving && over && !blocks_enough) ++figures_.compressions;
    if (octree_->params.size_limit != limit_) ++figures_.raises;
    // Block 0 is left out; its size is reported as peak_base instead.
    for (size_t i = 1; i < blocks_.size(); ++i)
        if (octree_->memory.memblocks[i]->arena->total_bytes < blocks_[i]) ++figures_.evictions;

    // The check's own rule, as the header states it.
    if (over && !blocks_enough && (memory_saving || records_ > kelp::kRecordDropBytes) &&
        !dropped && records_ > kOneRay)
        violation("an octree over its limit kept its records");
    if (!over && dropped) violation("an octree within its limit dropped its records");

    const int64_t sample = KeLP_print_size(nullptr, octree_);
    if (sample > figures_.peak_sample) {
        // Table and base are read together with the peak, so the three figures describe one
        // moment.
        figures_.peak_sample = sample;
        figures_.peak_table = octree_->scene_arena->total_bytes;
        figures_.peak_base = octree_->memory.memblocks[0]->arena->total_bytes;
    }
    figures_.final_limit = octree_->params.size_limit;
    if (!within_promise(memory_saving, sample, records, octree_->params.size_limit,
                        octree_->scene_arena->total_bytes, kOneRay)) {
        std::ostringstream why;
        why << "size " << sample << " after the check at ray " << octree_->trace.ray_counter
            << " (records " << records << ", limit " << octree_->params.size_limit
            << ") is more than promised";
        violation(why.str());
    }
}

void MemoryWatch::violation(const std::string &what) {
    // Only the first message is kept; later ones just raise the count.
    if (figures_.violations++ == 0) figures_.first_violation = what;
}

}  // namespace kelp_soak
