// Surface lists: the surfaces of a node or leaf as 16-bit words.
//
//   bloc    11 bbbbbbbbbbbbbb   the following offsets are in bloc b
//   length  00 nnnnnnnnnnnnnn   a run of n surfaces (n >= 2) ...
//   run     01 ffffffffffffff   ... whose first offset is f
//   single  10 ffffffffffffff   one surface at offset f
//   end     00 00000000000000
//
// Surface s lies in bloc s >> 13 at offset s & 8191, so a list of a
// well-ordered scene is a few words per bloc. Offsets only rise within a
// bloc, and blocs only rise along a list.
#pragma once

#include <cstdint>

#include "scene/surface_table.h"

namespace kelp {

constexpr uint16_t kWordEnd = 0x0000;
constexpr uint16_t kWordRun = 0x4000;     // + first offset, after a length word
constexpr uint16_t kWordSingle = 0x8000;  // + offset
constexpr uint16_t kWordBloc = 0xC000;    // + bloc index
constexpr uint16_t kWordKind = 0xC000;
constexpr uint16_t kWordValue = 0x3FFF;

// Reads `list` in order: on_bloc(b) at each bloc word, then on_run(first,
// count) for each run or single of that bloc. Stops early when on_run
// returns true, and returns whether it did.
template <class OnBloc, class OnRun>
inline bool decode_surface_list(const uint16_t *list, OnBloc &&on_bloc, OnRun &&on_run) {
    for (const uint16_t *w = list; *w != kWordEnd; ++w) {
        const uint16_t word = *w;
        if (word >= kWordBloc) {
            on_bloc(word & kWordValue);
        } else if (word < kWordRun) {
            const int count = word;
            if (on_run(*++w & kWordValue, count)) return true;
        } else if (on_run(word & kWordValue, 1)) {
            return true;
        }
    }
    return false;
}

// Calls visit(surface, slot) for every surface of a list, in list order,
// with the surface's slot in `table`, until it returns true. Returns
// whether it was stopped.
template <class Visit>
inline bool for_each_listed_surface(const uint16_t *list, const SurfaceTable *table,
                                    Visit &&visit) {
    void **slots = nullptr;
    int base = 0;
    return decode_surface_list(
        list,
        [&](int bloc) {
            base = bloc << kBlocShift;
            slots = table->blocs[bloc]->slots;
        },
        [&](int first, int count) {
            for (int k = first; k < first + count; ++k)
                if (visit(base | k, slots[k])) return true;
            return false;
        });
}

}  // namespace kelp
