// A nearest-hit test with a result record builds the missing records of a
// leaf before testing it, asking the host for several triangles' vertices
// back to back. The oracle is the same scene declared with a surface filter
// that accepts every surface: a filter is asked about each surface as its
// turn comes, so that octree builds each record one at a time, in the
// middle of the tests. Both must ask the host for the same surfaces in the
// same order, hold the same bytes of records, in the same order in their
// arenas, and give the same answers, in both layouts, with and without a
// size limit that drops the records, in both memory modes.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "scene/surface_table.h"
#include "trace_fixture.h"

using namespace kelp_test;

namespace {

int accept_every_surface(int, void *) { return 1; }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The surfaces that have records, in the order their records were made in
// the record arena: by chunk, oldest first, then by address.
std::vector<int> record_order(Octree *o) {
    std::vector<kelp::Chunk *> chunks;
    for (kelp::Chunk *c = o->record_arena->chunks; c; c = c->link) chunks.push_back(c);
    std::reverse(chunks.begin(), chunks.end());
    std::vector<std::pair<std::pair<size_t, uintptr_t>, int>> made;
    for (int s = 0; s < o->scene.surface_count; ++s) {
        const char *slot = static_cast<const char *>(kelp::surface_slot(o, s));
        if (reinterpret_cast<uintptr_t>(slot) <= kelp::kSlotDegenerate) continue;
        for (size_t k = 0; k < chunks.size(); ++k)
            if (slot >= kelp::chunk_word(chunks[k], 2) &&
                slot < kelp::chunk_word(chunks[k], chunks[k]->words))
                made.push_back({{k, reinterpret_cast<uintptr_t>(slot)}, s});
    }
    std::sort(made.begin(), made.end());
    std::vector<int> order;
    for (const auto &m : made) order.push_back(m.second);
    return order;
}

struct BatchCase {
    const char *name;
    bool packed;
    int size_limit;
    bool memory_saving;
};

void PrintTo(const BatchCase &c, std::ostream *os) { *os << c.name; }

class RecordsBuiltAhead : public ::testing::TestWithParam<BatchCase> {
  protected:
    // [0]: records built ahead, [1]: one at a time behind the filter.
    HostScene scene[2];
    Octree *octree[2] = {};
    size_t seen[2] = {};

    void SetUp() override {
        std::mt19937_64 rng(21);
        const double box[3] = {10, 10, 10};
        // Enough records (96 bytes each) to pass the 5 MB that a limit
        // needs before it drops them.
        scene[0] = random_soup(rng, 150000, box, 0.1);
        scene[1] = scene[0];
        for (int k = 0; k < 2; ++k) {
            Octree *o = KeLP_initialize_octree();
            KeLP_set_surface_threshold(24, o);
            KeLP_set_parameters(GetParam().size_limit, 0, o);
            if (GetParam().memory_saving) KeLPMEMORY_set(o);
            if (GetParam().packed) KeLP_set_packed_leaves(1, o);
            scene[k].declare(o, k == 1 ? &accept_every_surface : nullptr);
            std::srand(4);
            KeLP_lock_octree(o);
            octree[k] = o;
            seen[k] = scene[k].asked.size();
        }
    }
    void TearDown() override {
        for (Octree *o : octree) KeLP_free(o);
    }

    // The host was asked for the same surfaces in the same order since the
    // last look, and the records take the same bytes.
    ::testing::AssertionResult same_builds(const char *query) {
        const std::vector<int> &a = scene[0].asked, &b = scene[1].asked;
        if (a.size() - seen[0] != b.size() - seen[1] ||
            !std::equal(a.begin() + static_cast<long>(seen[0]), a.end(),
                        b.begin() + static_cast<long>(seen[1])))
            return ::testing::AssertionFailure()
                   << query << ": the host was asked for " << a.size() - seen[0]
                   << " surfaces, against " << b.size() - seen[1] << " one at a time, or in "
                   << "another order";
        seen[0] = a.size(), seen[1] = b.size();
        if (octree[0]->record_arena->total_bytes != octree[1]->record_arena->total_bytes)
            return ::testing::AssertionFailure()
                   << query << ": records of " << octree[0]->record_arena->total_bytes
                   << " bytes against " << octree[1]->record_arena->total_bytes;
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult same_hits(const char *query, int answer[2], const Ray hit[2]) {
        if (answer[0] != answer[1] || hit[0].hit_surface != hit[1].hit_surface ||
            !same_bits(hit[0].hit_distance, hit[1].hit_distance))
            return ::testing::AssertionFailure()
                   << query << ": " << answer[0] << " (surface " << hit[0].hit_surface << ") vs "
                   << answer[1] << " (surface " << hit[1].hit_surface << ")";
        return same_builds(query);
    }
};

TEST_P(RecordsBuiltAhead, BuildsWhatTheTestsWouldBuildOneByOne) {
    QuietStreams quiet;
    const uint32_t generation = octree[0]->memory.record_generation;
    std::mt19937_64 rng(22);
    auto random_ray = [&](double o[3], double d[3]) {
        for (int a = 0; a < 3; ++a) o[a] = uniform(rng, -1, 11), d[a] = uniform(rng, -1, 1);
    };
    for (int i = 0; i < 3000; ++i) {
        double o[3], d[3];
        random_ray(o, d);
        Ray ray[2], hit[2];
        int answer[2];
        for (int k = 0; k < 2; ++k) {
            ray[k] = make_ray(octree[k], o, d);
            std::memset(&hit[k], 0, sizeof(Ray));
            answer[k] = KeLP_ray_trace(&ray[k], &hit[k]);
        }
        ASSERT_TRUE(same_hits("KeLP_ray_trace", answer, hit)) << "ray " << i;
        if (answer[0]) {
            // From the hit on, its surface ignored, as a renderer's next
            // bounce.
            for (int k = 0; k < 2; ++k) {
                ray[k] = make_ray(octree[k], hit[k].origin, d, 1e20, hit[k].hit_surface);
                answer[k] = KeLP_ray_trace(&ray[k], &hit[k]);
            }
            ASSERT_TRUE(same_hits("KeLP_ray_trace from a hit", answer, hit)) << "ray " << i;
        }

        // Tests that stop at their first hit build only the records they
        // reach: rays of their own, through leaves not tested before.
        random_ray(o, d);
        for (int k = 0; k < 2; ++k) {
            ray[k] = make_ray(octree[k], o, d);
            answer[k] = KeLP_ray_trace(&ray[k], nullptr);
        }
        ASSERT_TRUE(same_hits("KeLP_ray_trace without a result", answer, ray)) << "ray " << i;
        random_ray(o, d);
        for (int k = 0; k < 2; ++k) {
            ray[k] = make_ray(octree[k], o, d);
            answer[k] = KeLP_shadow_trace(&ray[k], 20.0);
        }
        ASSERT_TRUE(same_hits("KeLP_shadow_trace", answer, ray)) << "ray " << i;
    }
    // The records lie in the arena in the order they were built one by one.
    const std::vector<int> ahead = record_order(octree[0]);
    EXPECT_FALSE(ahead.empty());
    EXPECT_TRUE(ahead == record_order(octree[1]));

    // The limit dropped the records, and the rays after built them again.
    if (GetParam().size_limit) {
        EXPECT_GT(octree[0]->memory.record_generation, generation);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LayoutsAndLimits, RecordsBuiltAhead,
    ::testing::Values(BatchCase{"default", false, 0, false},
                      BatchCase{"default_limited", false, 5000001, false},
                      BatchCase{"default_saving", false, 5000001, true},
                      BatchCase{"packed", true, 0, false},
                      BatchCase{"packed_limited", true, 5000001, false},
                      BatchCase{"packed_saving", true, 5000001, true}),
    [](const ::testing::TestParamInfo<BatchCase> &info) { return std::string(info.param.name); });

}  // namespace
