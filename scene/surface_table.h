// Per declared surface one pointer-sized slot, in blocs of 8192 slots.
#pragma once

#include <cstdint>

#include "frame/octree.h"

namespace kelp {

constexpr int kBlocShift = 13;
constexpr int kBlocSize = 1 << kBlocShift;  // 8192 slots
constexpr int kBlocMask = kBlocSize - 1;
constexpr int kMaxBlocs = 16384;
constexpr int kMaxSurfaces = kMaxBlocs * kBlocSize;  // 134,217,728

// A slot holds null (record not built yet), kSlotDegenerate, or the
// surface's record.
constexpr uintptr_t kSlotDegenerate = 1;

struct Bloc {
    uint16_t slot_count;
    // Whether a slot was written since the slots were last cleared: a drop
    // of the records clears only the blocs that hold one. It sits where the
    // pointer's alignment left room, so a bloc takes what it always took.
    uint16_t written;
    void **slots;
};
static_assert(sizeof(Bloc) == 2 * sizeof(void *), "the flag takes no room of its own");

struct SurfaceTable {
    uint16_t bloc_size;
    uint16_t bloc_count;
    Bloc *blocs[kMaxBlocs];
    int surface_count;
};

SurfaceTable *surface_table_create(Arena *scene_arena);

inline Bloc *surface_bloc(Octree *octree, int s) {
    return octree->scene.surface_table->blocs[s >> kBlocShift];
}
inline void *&surface_slot(Octree *octree, int s) {
    return surface_bloc(octree, s)->slots[s & kBlocMask];
}

}  // namespace kelp
