// The octree context: defaults, the parameter calls with their ranges and
// exact refusal texts, the state check, silent streams, KeLP_alloc, the size
// report and freeing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KeLP.h"
#include "frame/arena.h"
#include "frame/diagnostics.h"
#include "frame/octree.h"
#include "scene/surface_record.h"
#include "scene/surface_table.h"
#include "host_scene.h"
#include "streams.h"

namespace {

using kelp_test::error_text;
using kelp_test::HostScene;
using kelp_test::warning_text;

// Both texts go through warning_text together with the name of the refusing call, so a case fails
// if a call reports itself under another name.
const char kLocked[] = "Octree already locked.";
const char kNotLocked[] = "Octree not locked.";

// Each test gets one fresh, unlocked octree and reads the library's messages through written().
// Tests that need a locked octree set the locked field directly, so no scene has to be built
// first.
class OctreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The free list outlives a single octree, so it is emptied first. Otherwise chunks left by
        // an earlier test would show up in the free figures that the size tests compare exactly.
        kelp::free_chunks_release();
        octree = KeLP_initialize_octree();
    }
    void TearDown() override {
        // A test that frees the octree itself must set the pointer to null, or it would be freed
        // twice here.
        if (octree) KeLP_free(octree);
    }
    // Everything written on the three streams since the last call.
    struct Written {
        std::string verbose, warning, error;
    };
    // Reading also empties the streams, so a test that checks several calls in turn must call this
    // between them to tell their messages apart.
    Written written() {
        return {streams.verbose.take(), streams.warning.take(), streams.error.take()};
    }

    // As a member this is constructed before SetUp runs, so anything KeLP_initialize_octree writes
    // is captured as well.
    kelp_test::CapturedStreams streams;
    Octree *octree = nullptr;
};

// Arena figures follow from the books: n bytes take this many words.
int64_t words_for(int64_t n) { return (n + 7) / 8 * 2; }

TEST_F(OctreeTest, FreshOctreeHasTheDefaults) {
    const Octree *o = octree;
    EXPECT_EQ(o->locked, 0);
    ASSERT_NE(o->scene_arena, nullptr);
    ASSERT_NE(o->record_arena, nullptr);
    // An arena that has handed out nothing counts 16 bytes and owns no chunk. The first allocation
    // adds the chunk.
    EXPECT_EQ(o->record_arena->total_bytes, 16);
    EXPECT_EQ(o->memory.memblock_count, 1);
    ASSERT_NE(o->memory.memblocks[0], nullptr);
    EXPECT_EQ(o->memory.memblocks[0]->last_used, 0u);
    EXPECT_EQ(o->memory.memblocks[0]->anchor, nullptr);
    for (kelp::OctreeNode *b : o->memory.memblocks[0]->backup) EXPECT_EQ(b, nullptr);
    ASSERT_NE(o->memory.memblocks[0]->arena, nullptr);
    EXPECT_EQ(o->memory.memblocks[0]->arena->total_bytes, 16);
    EXPECT_EQ(o->params.size_limit, 30000000);
    EXPECT_EQ(o->memory.compress_target, 0);
    EXPECT_EQ(o->memory.total_size, 0);
    EXPECT_EQ(o->params.cost_weight, 0);
    EXPECT_EQ(o->params.memory_mode, 0);
    EXPECT_EQ(o->trace.ray_counter, 0u);
    EXPECT_EQ(o->memory.memblock_max_age, 10000);
    EXPECT_EQ(o->scene.surface_count, 0);
    ASSERT_NE(o->scene.surface_table, nullptr);
    EXPECT_EQ(o->scene.surface_table->bloc_count, 0);
    EXPECT_EQ(o->scene.surface_table->surface_count, 0);
    EXPECT_EQ(o->scene.vertex_fn, nullptr);
    EXPECT_EQ(o->scene.surface_filter, nullptr);
    EXPECT_EQ(o->scene.user_data, nullptr);
    EXPECT_EQ(o->grid.root, nullptr);
    for (int a = 0; a < 3; ++a) {
        // The box starts inside out, with its low corner above its high corner, which marks it as
        // holding no point yet.
        EXPECT_EQ(o->scene.bbox_min[a], 1e10);
        EXPECT_EQ(o->scene.bbox_max[a], -1e10);
        EXPECT_EQ(o->grid.origin[a], 0);
        EXPECT_EQ(o->grid.extent[a], 0);
        EXPECT_EQ(o->grid.cells[a], 0);
        EXPECT_EQ(o->params.centre[a], 0);
    }
    EXPECT_EQ(o->grid.cell_size, 0);
    EXPECT_EQ(o->grid.depth, 0);
    EXPECT_EQ(o->params.surface_threshold, 0);
    EXPECT_EQ(o->params.max_depth, 13);
    EXPECT_EQ(o->params.tangent, 0);
    EXPECT_EQ(o->grid.min_half, 0);
    EXPECT_EQ(o->grid.cull_half, 0);
    EXPECT_EQ(o->grid.epsilon, 0);
    // Concatenating the three texts checks in one comparison that creating the octree wrote
    // nothing on any stream.
    Written w = written();
    EXPECT_EQ(w.verbose + w.warning + w.error, "");
}

TEST_F(OctreeTest, RecordIsTheFirstBlockOfItsOwnSceneArena) {
    // New chunks go to the head of the list, so the first chunk of the arena is found at the far
    // end of the links. The head itself is no use here, because the surface table has already
    // opened a later chunk.
    kelp::Chunk *oldest = octree->scene_arena->chunks;
    ASSERT_NE(oldest, nullptr);
    while (oldest->link) oldest = oldest->link;
    // Words 0 and 1 of a chunk are its header, so word 2 is where the first block starts. The
    // octree therefore lives inside the arena it points to, and goes away with it.
    EXPECT_EQ(reinterpret_cast<char *>(octree), kelp::chunk_word(oldest, 2));
    // Memblock 0's record comes right behind it, in the same arena.
    EXPECT_EQ(reinterpret_cast<char *>(octree->memory.memblocks[0]),
              kelp::chunk_word(oldest, 2 + words_for(sizeof(Octree))));
}

TEST_F(OctreeTest, EveryInitialiseClearsTheSpyBlock) {
    // A non-zero pattern makes the clearing visible; a block that was already zero would pass
    // without any work being done.
    std::memset(KeLP_SPY, 0xab, sizeof KeLP_SPY);
    Octree *other = KeLP_initialize_octree();
    for (unsigned char byte : KeLP_SPY) ASSERT_EQ(byte, 0);
    KeLP_SPY[0] = 7;  // the library never reads it
    KeLP_set_max_depth(20, other);
    EXPECT_EQ(other->params.max_depth, 20);
    EXPECT_EQ(KeLP_SPY[0], 7);
    KeLP_free(other);
}

// One call on a fresh octree with the full set of parameters expected after it. Fields the call
// does not concern carry their defaults (0, 13, 30000000, 0), so each case also proves that the
// other settings were left alone.
struct ParameterCase {
    const char *label;
    std::function<void(Octree *)> call;
    std::string warning;
    int threshold;
    int depth;
    int64_t size_limit;
    int cost_weight;
};

TEST_F(OctreeTest, ParameterCallsTakeTheirRangesAndRefuseTheRest) {
    const std::string bad_threshold =
        warning_text("KeLP_set_surface_threshold",
                     "Improper value. Must be >= 5. Changes not taken into account.");
    const std::string bad_depth =
        warning_text("KeLP_set_max_depth",
                     "Improper value. Must be between 5 and 28. Changes not taken into account.");
    const int64_t limit = 30000000;
    // Thresholds and depths out of range are refused with a warning, while the size limit is
    // handled silently. Above 5000000 it is taken, from 1 to 5000000 it is ignored, and zero or
    // less becomes 0. A negative cost weight also becomes 0.
    const ParameterCase cases[] = {
        {"threshold 4", [](Octree *o) { KeLP_set_surface_threshold(4, o); }, bad_threshold, 0, 13,
         limit, 0},
        {"threshold -1", [](Octree *o) { KeLP_set_surface_threshold(-1, o); }, bad_threshold, 0, 13,
         limit, 0},
        {"threshold INT_MIN", [](Octree *o) { KeLP_set_surface_threshold(INT_MIN, o); },
         bad_threshold, 0, 13, limit, 0},
        {"threshold 5", [](Octree *o) { KeLP_set_surface_threshold(5, o); }, "", 5, 13, limit, 0},
        {"threshold 1000", [](Octree *o) { KeLP_set_surface_threshold(1000, o); }, "", 1000, 13,
         limit, 0},
        {"threshold INT_MAX", [](Octree *o) { KeLP_set_surface_threshold(INT_MAX, o); }, "",
         INT_MAX, 13, limit, 0},
        {"depth 4", [](Octree *o) { KeLP_set_max_depth(4, o); }, bad_depth, 0, 13, limit, 0},
        {"depth 29", [](Octree *o) { KeLP_set_max_depth(29, o); }, bad_depth, 0, 13, limit, 0},
        {"depth INT_MIN", [](Octree *o) { KeLP_set_max_depth(INT_MIN, o); }, bad_depth, 0, 13,
         limit, 0},
        {"depth INT_MAX", [](Octree *o) { KeLP_set_max_depth(INT_MAX, o); }, bad_depth, 0, 13,
         limit, 0},
        {"depth 5", [](Octree *o) { KeLP_set_max_depth(5, o); }, "", 0, 5, limit, 0},
        {"depth 28", [](Octree *o) { KeLP_set_max_depth(28, o); }, "", 0, 28, limit, 0},
        {"limit 5000000", [](Octree *o) { KeLP_set_parameters(5000000, 3, o); }, "", 0, 13, limit,
         3},
        {"limit 1", [](Octree *o) { KeLP_set_parameters(1, 0, o); }, "", 0, 13, limit, 0},
        {"limit 5000001", [](Octree *o) { KeLP_set_parameters(5000001, 0, o); }, "", 0, 13, 5000001,
         0},
        {"limit INT_MAX", [](Octree *o) { KeLP_set_parameters(INT_MAX, INT_MAX, o); }, "", 0, 13,
         INT_MAX, INT_MAX},
        {"limit 0", [](Octree *o) { KeLP_set_parameters(0, 0, o); }, "", 0, 13, 0, 0},
        {"limit -1", [](Octree *o) { KeLP_set_parameters(-1, -1, o); }, "", 0, 13, 0, 0},
        {"limit INT_MIN", [](Octree *o) { KeLP_set_parameters(INT_MIN, INT_MIN, o); }, "", 0, 13, 0,
         0},
        {"ignored limit keeps an earlier one, cost -1 clears",
         [](Octree *o) {
             // The first call stores 6000000 and 9. In the second, 4999999 falls in the ignored
             // range, so 6000000 stays, yet the cost weight of the same call is still applied and
             // -1 turns the 9 into 0.
             KeLP_set_parameters(6000000, 9, o);
             KeLP_set_parameters(4999999, -1, o);
         },
         "", 0, 13, 6000000, 0},
    };
    for (const ParameterCase &c : cases) {
        SCOPED_TRACE(c.label);
        // A new octree for each case keeps one case's settings from leaking into the next. Its
        // creation is covered by the same written() call, so it has to be silent too.
        Octree *o = KeLP_initialize_octree();
        c.call(o);
        Written w = written();
        EXPECT_EQ(w.warning, c.warning);
        EXPECT_EQ(w.error, "");
        EXPECT_EQ(w.verbose, "");
        EXPECT_EQ(o->params.surface_threshold, c.threshold);
        EXPECT_EQ(o->params.max_depth, c.depth);
        EXPECT_EQ(o->params.size_limit, c.size_limit);
        EXPECT_EQ(o->params.cost_weight, c.cost_weight);
        KeLP_free(o);
    }
}

TEST_F(OctreeTest, CentreNeedsAPositiveTangent) {
    const std::string refused = warning_text(
        "KeLP_set_centre", "Improper tangent value. Must be >0. Changes not taken into account.");
    // NaN is the case to watch: it compares false with everything, so a test for "tangent <= 0"
    // would let it through where "not > 0" refuses it. Negative zero equals zero and is refused,
    // and there is no lower bound on a positive value, as 1e-300 shows.
    struct Case {
        double tangent;
        bool taken;
    } cases[] = {{0.0, false},       {-0.0, false},  {-1.0, false}, {std::nan(""), false},
                 {-HUGE_VAL, false}, {1e-300, true}, {0.5, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tangent);
        // A valid call before every case puts back known values, so a refusal is seen as -1, -2,
        // -3 and 0.25 surviving, not merely as the new values being absent. The centre and the
        // tangent are taken or refused together.
        KeLP_set_centre(-1, -2, -3, 0.25, octree);
        ASSERT_EQ(written().warning, "");
        KeLP_set_centre(4, 5, 6, c.tangent, octree);
        Written w = written();
        EXPECT_EQ(w.warning, c.taken ? "" : refused);
        EXPECT_EQ(w.error, "");
        EXPECT_EQ(octree->params.centre[0], c.taken ? 4 : -1);
        EXPECT_EQ(octree->params.centre[1], c.taken ? 5 : -2);
        EXPECT_EQ(octree->params.centre[2], c.taken ? 6 : -3);
        EXPECT_EQ(octree->params.tangent, c.taken ? c.tangent : 0.25);
    }
}

TEST_F(OctreeTest, LockedOctreeRefusesTheSettersButTakesCentreAndAlloc) {
    // Values that differ from the defaults are set before locking, so the checks at the end can
    // tell a refused call from one that reset the field.
    KeLP_set_surface_threshold(7, octree);
    KeLP_set_max_depth(9, octree);
    KeLP_set_parameters(7000000, 2, octree);
    octree->locked = 1;
    struct Case {
        const char *name;
        std::function<void()> call;
    } cases[] = {
        {"KeLP_set_surface_threshold", [&] { KeLP_set_surface_threshold(50, octree); }},
        {"KeLP_set_max_depth", [&] { KeLP_set_max_depth(20, octree); }},
        {"KeLP_set_parameters", [&] { KeLP_set_parameters(9000000, 4, octree); }},
        // Cells already built carry the mode they were built in.
        {"KeLPMEMORY_set", [&] { KeLPMEMORY_set(octree); }},
        {"KeLP_set_packed_leaves", [&] { KeLP_set_packed_leaves(1, octree); }},
        // A refusal for the state comes before the test of the value.
        {"KeLP_set_surface_threshold", [&] { KeLP_set_surface_threshold(1, octree); }},
        {"KeLP_set_max_depth", [&] { KeLP_set_max_depth(99, octree); }},
    };
    // The warning must be the locked text even for threshold 1 and depth 99, which are out of
    // range as well. One call gives one warning.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        Written w = written();
        EXPECT_EQ(w.warning, warning_text(c.name, kLocked));
        EXPECT_EQ(w.error, "");
    }
    EXPECT_EQ(octree->params.surface_threshold, 7);
    EXPECT_EQ(octree->params.max_depth, 9);
    EXPECT_EQ(octree->params.size_limit, 7000000);
    EXPECT_EQ(octree->params.cost_weight, 2);
    EXPECT_EQ(octree->params.memory_mode, 0);
    EXPECT_EQ(octree->params.packed_leaves, 0);

    // The centre and KeLP_alloc stay available after locking, and the combined check below proves
    // that neither complains about the state.
    KeLP_set_centre(1, 2, 3, 0.125, octree);
    EXPECT_EQ(octree->params.tangent, 0.125);
    EXPECT_EQ(octree->params.centre[2], 3);
    EXPECT_NE(KeLP_alloc(24, octree), nullptr);
    Written w = written();
    EXPECT_EQ(w.warning + w.error, "");
}

TEST_F(OctreeTest, BoundingBoxIsTheGridAndOnlyWhileLocked) {
    // The -7 filling is a marker: a refused call must leave the caller's array untouched, so the
    // caller cannot count on it being zeroed.
    double box[6] = {-7, -7, -7, -7, -7, -7};
    KeLP_get_bounding_box(box, octree);
    EXPECT_EQ(written().warning, warning_text("KeLP_get_bounding_box", kNotLocked));
    for (double v : box) EXPECT_EQ(v, -7);

    for (int a = 0; a < 3; ++a) {
        // The grid is filled by hand with different values on each axis: origins -1, -0.5, 0 and
        // extents 10, 11, 12. A swapped axis or a mix of the two triples would show.
        octree->grid.origin[a] = 0.5 * a - 1;
        octree->grid.extent[a] = 10.0 + a;
    }
    octree->locked = 1;
    KeLP_get_bounding_box(box, octree);
    Written w = written();
    EXPECT_EQ(w.warning + w.error, "");
    // The output holds the three origins first and then the three extents, not pairs per axis.
    const double expected[6] = {-1, -0.5, 0, 10, 11, 12};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], expected[i]) << i;
}

TEST_F(OctreeTest, NullHandleIsAnErrorOnTheErrorStream) {
    double box[6] = {3, 3, 3, 3, 3, 3};
    // The pointer starts non-null so that the null found at the end must come from KeLP_alloc
    // itself.
    void *block = &box;
    KeLP_SizeReport report;
    // The filling and its copy let memcmp show that not one byte of the caller's report is written
    // when the handle is null.
    std::memset(&report, 0x5a, sizeof report);
    const KeLP_SizeReport untouched = report;
    // KeLP_set_centre appears twice, the second time with a tangent of -1. The null handle has to
    // be reported before the value is looked at, so that case gives an error and no warning.
    struct Case {
        const char *name;
        std::function<void()> call;
    } cases[] = {
        {"KeLP_set_surface_threshold", [] { KeLP_set_surface_threshold(10, nullptr); }},
        {"KeLP_set_max_depth", [] { KeLP_set_max_depth(10, nullptr); }},
        {"KeLP_set_centre", [] { KeLP_set_centre(0, 0, 0, 1, nullptr); }},
        {"KeLP_set_centre", [] { KeLP_set_centre(0, 0, 0, -1, nullptr); }},
        {"KeLP_set_parameters", [] { KeLP_set_parameters(0, 0, nullptr); }},
        {"KeLP_set_packed_leaves", [] { KeLP_set_packed_leaves(1, nullptr); }},
        {"KeLP_alloc", [&] { block = KeLP_alloc(16, nullptr); }},
        {"KeLP_get_bounding_box", [&] { KeLP_get_bounding_box(box, nullptr); }},
        {"KeLP_get_size_report", [&] { KeLP_get_size_report(&report, nullptr); }},
        {"KeLPX_define_external_data",
         [] { KeLPX_define_external_data(nullptr, nullptr, nullptr, 0, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        Written w = written();
        EXPECT_EQ(w.error, error_text(c.name));
        EXPECT_EQ(w.warning, "");
        EXPECT_EQ(w.verbose, "");
    }
    EXPECT_EQ(block, nullptr);
    for (double v : box) EXPECT_EQ(v, 3);
    EXPECT_EQ(std::memcmp(&report, &untouched, sizeof report), 0);
}

TEST_F(OctreeTest, StateCheckAnswersAndWritesPerState) {
    struct Case {
        bool null_handle;
        // refused_state names the locked value that is not allowed: 1 refuses a locked octree, 0
        // an unlocked one, and -1 accepts both and tests only for null. A result of 1 tells the
        // caller to give up, and 0 to go on.
        int locked, refused_state, result;
        std::string error, warning;
    } cases[] = {
        {false, 0, 1, 0, "", ""},
        {false, 1, 1, 1, "", warning_text("some_call", kLocked)},
        {false, 0, 0, 1, "", warning_text("some_call", kNotLocked)},
        {false, 1, 0, 0, "", ""},
        {false, 0, -1, 0, "", ""},
        {false, 1, -1, 0, "", ""},
        {true, 0, 1, 1, error_text("some_call"), ""},
        {true, 0, 0, 1, error_text("some_call"), ""},
        {true, 0, -1, 1, error_text("some_call"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "null " << c.null_handle << " locked " << c.locked
                                        << " refused " << c.refused_state);
        octree->locked = c.locked;
        // The name passed in appears in the message as given, which is how each public call
        // reports under its own name.
        EXPECT_EQ(kelp::check_state(c.null_handle ? nullptr : octree, c.refused_state, "some_call"),
                  c.result);
        Written w = written();
        EXPECT_EQ(w.error, c.error);
        EXPECT_EQ(w.warning, c.warning);
        EXPECT_EQ(w.verbose, "");
    }
    octree->locked = 0;
}

// With the three streams null nothing at all is written (standard output
// included), and every call does what it does with the streams set.
TEST_F(OctreeTest, NullStreamsSilenceEverythingAndChangeNothingElse) {
    // Counted before any call, so a refused call that took memory would make the later total
    // differ.
    const int64_t expected_total = kelp::count_total_size(octree);
    KeLP_VERBOSE = KeLP_WARNING = KeLP_ERROR = nullptr;
    // Text still buffered from earlier output must leave before descriptor 1 is redirected, or it
    // would land in the sink and be counted as written by the library.
    std::fflush(stdout);
    FILE *sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    // The duplicate keeps the real standard output open while descriptor 1 points at the sink;
    // without it there would be nothing to go back to.
    int saved_stdout = dup(1);
    ASSERT_GE(saved_stdout, 0);
    // From here until the descriptor is put back there must be no gtest check. A failure message
    // would go into the sink, and an ASSERT would leave the function with standard output still
    // redirected.
    dup2(fileno(sink), 1);

    HostScene two;
    two.triangles.resize(2);  // points at the origin
    Octree *locked = KeLP_initialize_octree();
    locked->locked = 1;
    double box[6] = {5, 5, 5, 5, 5, 5};
    // First come the calls that are refused, by value, by state and by null handle, each of which
    // would normally write a message to a stream that is now null.
    KeLP_set_surface_threshold(4, octree);
    KeLP_set_max_depth(29, octree);
    KeLP_set_centre(1, 1, 1, 0, octree);
    KeLP_get_bounding_box(box, octree);
    KeLP_set_surface_threshold(8, locked);
    KeLP_set_max_depth(8, locked);
    KeLP_set_parameters(8000000, 8, locked);
    KeLPX_define_external_data(HostScene::vertices, nullptr, &two, 1, locked);
    KeLPX_define_external_data(HostScene::vertices, nullptr, &two, -1, octree);
    KeLPX_define_external_data(nullptr, nullptr, nullptr, 1, octree);
    KeLP_set_max_depth(10, nullptr);
    void *null_block = KeLP_alloc(8, nullptr);
    // A non-null first argument asks for the report, but with KeLP_VERBOSE null it must not fall
    // back to the stdout passed in. The second call checks that counting does not itself change
    // the count.
    int total = KeLP_print_size(stdout, octree);
    int total_again = KeLP_print_size(stdout, octree);
    // Valid calls follow the refused ones, to show that missing streams do not stop a setting or a
    // scene from being taken.
    KeLP_set_surface_threshold(6, octree);
    KeLP_set_max_depth(6, octree);
    KeLP_set_centre(1, 2, 3, 0.5, octree);
    two.declare(octree);

    // Anything printed through stdout is still in its buffer. It has to be pushed into the sink
    // before descriptor 1 changes back, or it would escape the byte count.
    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    // The comma operator makes the seek to the end happen before the position is read, so the
    // position is the size of the sink.
    long written_bytes = (std::fseek(sink, 0, SEEK_END), std::ftell(sink));
    std::fclose(sink);

    EXPECT_EQ(written_bytes, 0);
    EXPECT_EQ(null_block, nullptr);
    for (double v : box) EXPECT_EQ(v, 5);
    EXPECT_EQ(locked->params.surface_threshold, 0);
    EXPECT_EQ(locked->params.max_depth, 13);
    EXPECT_EQ(locked->params.size_limit, 30000000);
    EXPECT_EQ(locked->scene.surface_count, 0);
    EXPECT_EQ(total, expected_total);  // the refusals took nothing either
    EXPECT_EQ(total_again, total);
    EXPECT_EQ(octree->params.surface_threshold, 6);
    EXPECT_EQ(octree->params.max_depth, 6);
    EXPECT_EQ(octree->params.tangent, 0.5);
    EXPECT_EQ(octree->scene.surface_count, 2);
    EXPECT_EQ(KeLP_number_of_blocs(octree), 1);
    KeLP_free(locked);
}

TEST_F(OctreeTest, AllocTakesAlignedBlocksFromTheSceneArena) {
    kelp::Arena *scene = octree->scene_arena;
    // Sizes of zero or less give null silently, and the byte total, the used words and the chunk
    // list all stay as they were.
    for (int n : {0, -1, INT_MIN}) {
        SCOPED_TRACE(n);
        int64_t total = scene->total_bytes, used = scene->used_words;
        kelp::Chunk *chunks = scene->chunks;
        EXPECT_EQ(KeLP_alloc(n, octree), nullptr);
        EXPECT_EQ(scene->total_bytes, total);
        EXPECT_EQ(scene->used_words, used);
        EXPECT_EQ(scene->chunks, chunks);
    }
    // Requests of 1, 13 and 8 bytes take 8, 16 and 8 bytes. With no header between blocks, b lies
    // 8 bytes after a, and c 16 bytes after b.
    char *a = static_cast<char *>(KeLP_alloc(1, octree));
    char *b = static_cast<char *>(KeLP_alloc(13, octree));
    char *c = static_cast<char *>(KeLP_alloc(8, octree));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(c, b + 16);
    // The surface table fills the chunk that was newest, so this first request opens a new one and
    // gets the block right behind its 2-word header.
    EXPECT_EQ(a, kelp::chunk_word(scene->chunks, 2));
    // Each block is filled over exactly the size requested, and the values read back afterwards
    // show that filling one did not reach into another.
    std::memset(a, 1, 1);
    std::memset(b, 2, 13);
    std::memset(c, 3, 8);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(b[12], 2);
    Written w = written();
    EXPECT_EQ(w.verbose + w.warning + w.error, "");
}

// The largest request rounds up without overflowing, and a size past 2 GiB
// saturates the int result of the size report instead of wrapping.
TEST_F(OctreeTest, AllocAtTheIntLimitAndSaturatedTotal) {
    int64_t before = octree->scene_arena->total_bytes;
    char *p = static_cast<char *>(KeLP_alloc(INT_MAX, octree));
    if (!p) GTEST_SKIP() << "the system refused 2 GiB";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    // INT_MAX + 7 no longer fits in an int, so the rounding needs 64 bits: 2147483654 / 8 * 2
    // gives 2^29 words of 4 bytes. The last 8 bytes are the header of the chunk opened for this
    // block alone.
    EXPECT_EQ(octree->scene_arena->total_bytes, before + 4 * (int64_t(1) << 29) + 8);
    p[0] = 1;
    p[INT_MAX - 1] = 2;  // the last byte asked for is inside the block
    // A null first argument still counts and returns the total; it only leaves out the text.
    EXPECT_EQ(KeLP_print_size(nullptr, octree), INT_MAX);
    EXPECT_GT(octree->memory.total_size, int64_t(INT_MAX));
    EXPECT_EQ(octree->memory.total_size, kelp::count_total_size(octree));
    KeLP_SizeReport report;
    KeLP_get_size_report(&report, octree);
    EXPECT_EQ(report.total, octree->memory.total_size);  // the figures are not saturated
    // With a single memblock these two parts make up the whole total. Further memblocks would add
    // a part of their own.
    EXPECT_EQ(report.incompressible + report.records, report.total);
}

TEST_F(OctreeTest, SizeReportTextAndFigures) {
    // A default chunk has 65536 bytes, 8 of them header, so a block above 65528 bytes cannot share
    // one. The sums below rely on the table being that large.
    ASSERT_GT(sizeof(kelp::SurfaceTable), 65528u)
        << "the table is expected to fill a chunk of its own";
    // Scene arena: the first chunk holds the octree and memblock 0 records,
    // the surface table fills a chunk of its own, so KeLP_alloc opens a third.
    KeLP_alloc(1000, octree);
    // In order: the arena's own 16 bytes, the first default chunk, the table's chunk with 2 header
    // words, and the chunk opened by KeLP_alloc. Chunks count at full size, however little of them
    // is used.
    const int64_t scene = 16 + 65536 + 4 * (words_for(sizeof(kelp::SurfaceTable)) + 2) + 65536;
    // One surface record and 70000 bytes of other work: two chunks in record_arena.
    const double p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0, 1, 0};
    ASSERT_NE(kelp::build_surface_record(p0, p1, p2, octree->record_arena), nullptr);
    kelp::arena_alloc(70000, octree->record_arena);
    // The record opens a default chunk, while 70000 bytes are too many for one and get a chunk of
    // 4 * (17500 + 2) = 70008 bytes. The sum is 135560, which prints as 0.14 MB.
    const int64_t records = 16 + 65536 + 4 * (words_for(70000) + 2);
    // A second memblock, its record in memblock 0's arena, 70000 bytes in its own.
    auto *mb1 = static_cast<kelp::Memblock *>(
        kelp::arena_alloc(sizeof(kelp::Memblock), octree->memory.memblocks[0]->arena));
    // Zeroing gives the record null pointers throughout before the octree's count makes it visible
    // to the size report and to KeLP_free.
    std::memset(mb1, 0, sizeof *mb1);
    mb1->arena = kelp::arena_create();
    kelp::arena_alloc(70000, mb1->arena);
    octree->memory.memblocks[1] = mb1;
    octree->memory.memblock_count = 2;
    // Memblock 0 has a default chunk only because the record of the second one was placed there.
    // The second arena holds just the oversized chunk, so it has no 65536 term and comes to 70024
    // bytes.
    const int64_t memblock0 = 16 + 65536, memblock1 = 16 + 4 * (words_for(70000) + 2);
    // One default chunk on the free list.
    kelp::Arena *spare = kelp::arena_create();
    kelp::arena_alloc(1, spare);
    // Releasing an arena puts its default chunk on the free list. That chunk is reported as free
    // but is not part of the octree's total.
    kelp::arena_release(spare);
    const int64_t free_bytes = 65536;

    const int64_t total = scene + records + memblock0 + memblock1;
    char expected[1024];
    std::snprintf(expected, sizeof expected,
                  "############################\n"
                  "2 memblocs\n"
                  "  incompressible data   : %.2f MB\n"
                  "    compressible data 1 : %.2f MB\n"
                  "    compressible data 2 : %.2f MB\n"
                  "                  total : %.2f MB\n"
                  "                   free : %.2f MB\n"
                  "############################\n",
                  (scene + memblock0) * 1e-6, records * 1e-6, memblock1 * 1e-6, total * 1e-6,
                  free_bytes * 1e-6);
    // The surface table is mostly bloc pointers: half as large with 4-byte ones.
    const bool wide = sizeof(void *) == 8;
    // The expected text is itself checked against literal figures, so a mistake in the sums above
    // cannot hide behind a matching mistake in the library.
    ASSERT_EQ(expected, std::string("############################\n2 memblocs\n") +
                            "  incompressible data   : " + (wide ? "0.33" : "0.26") + " MB\n" +
                            "    compressible data 1 : 0.14 MB\n"
                            "    compressible data 2 : 0.07 MB\n"
                            "                  total : " +
                            (wide ? "0.53" : "0.47") + " MB\n" +
                            "                   free : 0.07 MB\n"
                            "############################\n");

    // The first argument only switches the report on: it goes to KeLP_VERBOSE.
    kelp_test::Capture switch_stream;
    // The returned total is also stored in the octree's total_size, and the stream passed in stays
    // empty.
    EXPECT_EQ(KeLP_print_size(switch_stream.file(), octree), total);
    EXPECT_EQ(octree->memory.total_size, total);
    Written w = written();
    EXPECT_EQ(w.verbose, expected);
    EXPECT_EQ(w.warning + w.error, "");
    EXPECT_EQ(switch_stream.take(), "");

    EXPECT_EQ(KeLP_print_size(nullptr, octree), total);
    EXPECT_EQ(written().verbose, "");

    FILE *verbose = KeLP_VERBOSE;
    KeLP_VERBOSE = nullptr;
    EXPECT_EQ(KeLP_print_size(stdout, octree), total);
    // The stream must be put back before the next written(), and for the calls that follow.
    KeLP_VERBOSE = verbose;
    EXPECT_EQ(written().verbose, "");

    // The same figures as numbers, counted without storing the count or
    // writing anything.
    octree->memory.total_size = 12345;
    octree->params.size_limit = 40000000;
    KeLP_SizeReport figures;
    // The filling makes a field that is never written fail its comparison instead of passing as a
    // chance zero.
    std::memset(&figures, 0x5a, sizeof figures);
    KeLP_get_size_report(&figures, octree);
    EXPECT_EQ(written().verbose + written().warning, "");
    EXPECT_EQ(octree->memory.total_size, 12345);
    EXPECT_EQ(figures.total, total);
    EXPECT_EQ(figures.incompressible, scene + memblock0);
    EXPECT_EQ(figures.records, records);
    EXPECT_EQ(figures.packed, 0);
    // The figures overlap: memblock 0 is counted here and also under incompressible, so adding all
    // the parts together would give more than the total.
    EXPECT_EQ(figures.nodes, memblock0 + memblock1);
    EXPECT_EQ(figures.masks, 0);
    EXPECT_EQ(figures.free_chunks, free_bytes);
    EXPECT_EQ(figures.size_limit, 40000000);
    EXPECT_EQ(figures.memblocks, 2);
    EXPECT_EQ(figures.locked, 0);
    KeLP_get_size_report(nullptr, octree);  // does nothing
    EXPECT_EQ(written().error, "");
}

TEST_F(OctreeTest, FreshSizeReportHasOneMemblockAndNothingCompressible) {
    const int64_t scene = 16 + 65536 + 4 * (words_for(sizeof(kelp::SurfaceTable)) + 2);
    // The two 16s are the record arena and memblock 0's arena, neither of which has a chunk yet.
    // The scene arena has only the first chunk and the table's.
    const int64_t total = scene + 16 + 16;
    EXPECT_EQ(KeLP_print_size(stdout, octree), total);
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "############################\n1 memblocs\n"
                  "  incompressible data   : %.2f MB\n"
                  "    compressible data 1 : 0.00 MB\n"
                  "    compressible data 2 : 0.00 MB\n"
                  "                  total : %.2f MB\n"
                  "                   free : 0.00 MB\n"
                  "############################\n",
                  (scene + 16) * 1e-6, total * 1e-6);
    EXPECT_EQ(written().verbose, expected);
}

// Free works locked or not, with memblocks of its own, and hands every free
// chunk of the thread back to the system (the sanitizer build checks that
// nothing leaks).
TEST_F(OctreeTest, FreeReleasesEverythingAndEmptiesTheFreeList) {
    // The second memblock's record lives in memblock 0's arena, so freeing has to deal with the
    // second arena before the record that points to it is gone.
    auto *mb1 = static_cast<kelp::Memblock *>(
        kelp::arena_alloc(sizeof(kelp::Memblock), octree->memory.memblocks[0]->arena));
    std::memset(mb1, 0, sizeof *mb1);
    mb1->arena = kelp::arena_create();
    kelp::arena_alloc(100, mb1->arena);
    octree->memory.memblocks[1] = mb1;
    octree->memory.memblock_count = 2;
    // This block is larger than a default chunk, so the release is tried on an oversized chunk as
    // well as on default ones.
    KeLP_alloc(200000, octree);
    kelp::arena_alloc(96, octree->record_arena);
    kelp::Arena *other = kelp::arena_create();
    kelp::arena_alloc(1, other);
    kelp::arena_release(other);
    // The list must hold something before the free, here one default chunk from an unrelated
    // arena. If it were empty, the zero afterwards would prove nothing about chunks that did not
    // come from this octree.
    ASSERT_EQ(kelp::free_chunk_bytes(), 65536);
    octree->locked = 1;

    KeLP_free(octree);
    // Keeps TearDown from freeing the octree a second time.
    octree = nullptr;
    EXPECT_EQ(kelp::free_chunk_bytes(), 0);
    EXPECT_EQ(kelp::free_chunks_head(), nullptr);
    Written w = written();
    EXPECT_EQ(w.verbose + w.warning + w.error, "");
}

TEST_F(OctreeTest, MemoryModeAndTexturedObjects) {
    int64_t total = octree->scene_arena->total_bytes;
    // On an octree without surfaces the call returns 0 and takes no memory from the scene arena.
    EXPECT_EQ(KeLP_remove_textured_objects(octree), 0);
    EXPECT_EQ(octree->scene_arena->total_bytes, total);
    EXPECT_EQ(octree->params.memory_mode, 0);
    KeLPMEMORY_set(octree);
    EXPECT_EQ(octree->params.memory_mode, 1);
    // The mode is a flag and not a counter, so a second call leaves it at 1.
    KeLPMEMORY_set(octree);
    EXPECT_EQ(octree->params.memory_mode, 1);
    Written w = written();
    EXPECT_EQ(w.verbose + w.warning + w.error, "");
}

TEST_F(OctreeTest, PackedLeavesAreOffUntilSwitchedOnAndAnyNonZeroIsOn) {
    EXPECT_EQ(octree->params.packed_leaves, 0);
    // The order matters: 0 comes right after 5, which shows that the switch can be turned off
    // again. Any other value, negative ones included, is stored as exactly 1, so 5 and INT_MIN
    // both read back as 1.
    for (int on : {5, 0, -1, 1, INT_MIN}) {
        KeLP_set_packed_leaves(on, octree);
        EXPECT_EQ(octree->params.packed_leaves, on != 0 ? 1 : 0) << on;
    }
    Written w = written();
    EXPECT_EQ(w.verbose + w.warning + w.error, "");
}

}  // namespace
