// What the memory check does to the limited octree, seen from outside: on
// each traced ray that the check falls due on, the octree's size, records,
// packed blocks and memblocks before and after, and `KeLP_print_size`
// sampled right after.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KeLP.h"

namespace kelp_soak {

struct MemoryFigures {
    long checks = 0;        // rays the check fell due on
    long drops = 0;         // checks that dropped the surface records
    long block_drops = 0;   // checks that dropped the packed blocks alone
    long compressions = 0;  // checks that compressed (memory-saving mode)
    long evictions = 0;     // memblocks emptied
    long raises = 0;        // checks that raised the size limit
    int64_t peak_sample = 0;
    int64_t peak_table = 0;  // at the largest sample: scene_arena (surface table and blocs)
    int64_t peak_base = 0;   // and memblock 0, which no compression empties
    int64_t final_limit = 0;
    long violations = 0;
    std::string first_violation;
};

class MemoryWatch {
  public:
    explicit MemoryWatch(Octree *limited);

    // Around every call on the limited octree.
    void before();
    void after();

    const MemoryFigures &figures() const { return figures_; }

  private:
    void violation(const std::string &what);

    Octree *octree_;
    bool due_ = false;
    uint32_t counter_ = 0;
    int64_t records_ = 0;
    int64_t packed_ = 0;  // the packed layout's blocks and index
    int64_t total_ = 0;
    int64_t limit_ = 0;
    std::vector<int64_t> blocks_;
    MemoryFigures figures_;
};

// What the header promises of the size after a check: outside
// memory-saving mode, only that the records are dropped once they pass
// 5,000,000 bytes while the octree is over its limit; in memory-saving
// mode, that the octree is held to its limit (as the check may have raised
// it) beside its surface table. `margin` is what the one ray traced after
// the check may have built.
bool within_promise(bool memory_saving, int64_t total, int64_t records, int64_t limit,
                    int64_t surface_table_bytes, int64_t margin);

}  // namespace kelp_soak
