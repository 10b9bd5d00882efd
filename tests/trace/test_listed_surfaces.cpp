// A leaf's surfaces read once (read_few_surfaces) against the list decoder
// every other reading uses (for_each_listed_surface): lists of blocs, runs
// and singles, read up to every bound from 1 to kFewSurfaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "octree/surface_list.h"
#include "trace/triangle_hit.h"

using namespace kelp;

namespace {

// Builds surface lists as raw words and checks two ways of reading them against a third. Each case
// gets the end word appended and goes through decode_surface_list, whose callbacks write down the
// expected surface numbers and slot addresses. for_each_listed_surface must then visit the same
// surfaces in the same order, and only after that does read_few_surfaces run, once per bound,
// against the expected prefix. The fixture supplies three full blocs of made-up slot values, so a
// slot taken from the wrong bloc or offset shows up as a mismatch.
struct ListCase {
    std::string name;
    std::vector<uint16_t> words;  // without the end word
};

uint16_t bloc(int b) { return static_cast<uint16_t>(kWordBloc + b); }
uint16_t single(int offset) { return static_cast<uint16_t>(kWordSingle + offset); }
// A run is a length word, then its first offset.
std::vector<uint16_t> run(int first, int count) {
    // run(100, 40) gives the words 40 and kWordRun + 100, which stand for offsets 100 to 139 of
    // the current bloc.
    return {static_cast<uint16_t>(count), static_cast<uint16_t>(kWordRun + first)};
}

std::vector<uint16_t> join(std::initializer_list<std::vector<uint16_t>> parts) {
    std::vector<uint16_t> w;
    for (const auto &p : parts) w.insert(w.end(), p.begin(), p.end());
    return w;
}

// Bloc numbers must stay below 3 and offsets below 8192, the part the fixture's table fills.
// Offset 8191 tests a bloc's last slot.
std::vector<ListCase> cases() {
    return {
        {"empty", {}},
        {"one single", {bloc(0), single(5)}},
        {"singles", join({{bloc(1), single(0), single(7), single(8191)}})},
        {"one long run", join({{bloc(0)}, run(100, 40)})},
        {"runs and singles in three blocs",
         join({{bloc(0)}, run(3, 2), {single(9)}, {bloc(1)}, run(0, 5), {bloc(2), single(4)},
               run(10, 3)})},
        {"exactly sixteen", join({{bloc(2)}, run(20, 16)})},
        {"fifteen then more", join({{bloc(0)}, run(0, 15), {bloc(1), single(1), single(2)}})},
    };
}

class ReadFewSurfaces : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int b = 0; b < 3; ++b) {
            // Sized before data() is taken below, since a later resize could move the storage and
            // leave the bloc's pointer dangling.
            slots_[b].resize(8192);
            for (int k = 0; k < 8192; ++k)
                slots_[b][k] = reinterpret_cast<void *>(uintptr_t(16 * (b * 8192 + k) + 8));
            blocs_[b].slot_count = 8192;
            blocs_[b].slots = slots_[b].data();
            table_.blocs[b] = &blocs_[b];
        }
        table_.bloc_count = 3;
    }
    SurfaceTable table_{};
    Bloc blocs_[3];
    std::vector<void *> slots_[3];
};

TEST_F(ReadFewSurfaces, ReadsWhatTheDecoderReadsUpToTheBound) {
    for (const ListCase &c : cases()) {
        std::vector<uint16_t> list = c.words;
        list.push_back(kWordEnd);
        std::vector<int> surfaces;
        std::vector<void *const *> slots;
        int base = 0, b = 0;
        decode_surface_list(
            list.data(),
            [&](int bl) {
                // Offsets that follow are relative to this bloc, so both its number and its first
                // surface are kept.
                b = bl;
                base = bl << kBlocShift;
            },
            [&](int first, int count) {
                for (int k = first; k < first + count; ++k) {
                    surfaces.push_back(base | k);
                    slots.push_back(&slots_[b][k]);
                }
                return false;
            });
        // The decoder and the slot reader agree on the surfaces' order.
        std::vector<int> visited;
        for_each_listed_surface(list.data(), &table_, [&](int s, void *slot) {
            // visited.size() is the index of the current surface only because the push comes after
            // this comparison.
            EXPECT_EQ(slot, *slots[visited.size()]) << c.name;
            visited.push_back(s);
            return false;
        });
        ASSERT_EQ(visited, surfaces) << c.name;

        const int n = static_cast<int>(surfaces.size());
        for (int most = 1; most <= kFewSurfaces; ++most) {
            SCOPED_TRACE(c.name + ", most " + std::to_string(most));
            FewSurfaces few;
            const bool fewer = read_few_surfaces(list.data(), &table_, most, few);
            // True means the list ended before the bound: three surfaces read with a bound of 3
            // give false, with a bound of 4 true, and the count is 3 both times.
            EXPECT_EQ(fewer, n < most);
            ASSERT_EQ(few.count, n < most ? n : most);
            for (int i = 0; i < few.count; ++i) {
                EXPECT_EQ(few.surface[i], surfaces[i]) << i;
                EXPECT_EQ(few.slot[i], slots[i]) << i;
            }
        }
    }
}

}  // namespace
