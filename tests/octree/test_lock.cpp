// Lock and unlock end to end: their order, the size and lock reports byte
// for byte, what unlock keeps and drops, and locking again.
#include <array>
#include <cstdlib>
#include <random>

#include "octree/grid.h"
#include "octree/memblock.h"
#include "scene/surface_record.h"
#include "octree_util.h"

using namespace kelp;
using kelp_test::format;
using kelp_test::HostScene;
using kelp_test::Vec;

namespace {

// Scatters n small triangles around random centres with x in [-2, 3), y in [-1, 1.5) and z in
// [-0.5, 0.75), so the box is flat on no axis and x is its longest edge. The generator is local,
// so the same n and seed give the same scene again within one build.
HostScene soup(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-2, 3);
    HostScene scene;
    for (int i = 0; i < n; ++i) {
        // Braces evaluate their elements from left to right, so the three draws go to x, y and z
        // in a fixed order. The arguments of a plain function call would have no such order.
        Vec c{u(rng), u(rng) * 0.5, u(rng) * 0.25};
        scene.add_small(c, 0.05);
    }
    return scene;
}

// Members are built in the order declared, so the streams are in place before the octree is
// initialized and are still there when the destructor frees it.
struct Locking : ::testing::Test {
    kelp_test::CapturedStreams streams;
    Octree *o = KeLP_initialize_octree();
    ~Locking() override { KeLP_free(o); }
};

// Covers both ways of having no surfaces: no scene declared at all, then a declared scene that is
// empty. The bounding box query comes last because its warning would spoil the check that the
// locks themselves write none.
TEST_F(Locking, WithoutSurfacesNothingHappensAndNothingIsWritten) {
    KeLP_lock_octree(o);
    EXPECT_EQ(o->locked, 0);
    HostScene none;
    none.declare(o);
    KeLP_lock_octree(o);
    EXPECT_EQ(o->locked, 0);
    EXPECT_EQ(streams.verbose.text(), "");
    EXPECT_EQ(streams.warning.text(), "");
    double box[6] = {};
    KeLP_get_bounding_box(box, o);
    EXPECT_EQ(streams.warning.text(),
              "WARNING : in KeLP_get_bounding_box\n    Octree not locked.\n");
}

TEST_F(Locking, WritesTheSizeReportThenTheLockReport) {
    HostScene scene = soup(3000, 1);
    scene.declare(o);
    // What the size report will show: nothing is built yet and the record
    // arena is empty.
    int64_t scene_bytes = o->scene_arena->total_bytes;
    // Read before the lock, since the size report describes memory as it stands before the tree is
    // built.
    int64_t free_bytes = free_chunk_bytes();
    KeLP_lock_octree(o);
    ASSERT_EQ(o->locked, 1);

    std::string expected;
    expected += "############################\n";
    expected += "1 memblocs\n";
    // An arena with nothing in it still counts 16 bytes, as the unlock test below shows for the
    // first memblock and the record arena. Two such arenas make up the 32 bytes added to the
    // scene's in the total.
    expected += format("  incompressible data   : %.2f MB\n", (scene_bytes + 16) * 1e-6);
    expected += format("    compressible data 1 : %.2f MB\n", 16 * 1e-6);
    expected += format("    compressible data 2 : %.2f MB\n", 0.0);
    expected += format("                  total : %.2f MB\n", (scene_bytes + 32) * 1e-6);
    expected += format("                   free : %.2f MB\n", free_bytes * 1e-6);
    expected += "############################\n";
    expected += "##octree locked...####################\n";
    expected += "    3000 surfaces read\n";
    // Unlike the size report, the lock report gives the memory used after the build, so this count
    // has to be taken once the lock has returned.
    EXPECT_EQ(o->memory.total_size, count_total_size(o));
    expected += format("    %.2f MB used \n", count_total_size(o) * 1e-6);
    const char *axis = "xyz";
    for (int a = 0; a < 3; ++a)
        expected += format("    bounding %c : %.4f %.4f (%.4f)\n", axis[a], o->grid.origin[a],
                           o->grid.origin[a] + o->grid.extent[a], o->grid.extent[a]);
    // The first number is the root's edge in cells: depth 2 gives 1 << 2 = 4. The three after the
    // dash are the cells the grid really has along x, y and z.
    expected += format("       virtual octree : %d (%d) - %d %d %d\n", 1 << o->grid.depth,
                       o->grid.depth, o->grid.cells[0], o->grid.cells[1], o->grid.cells[2]);
    expected += format("    surface threshold : %d\n", o->params.surface_threshold);
    expected += "######################################\n";
    std::string text = streams.verbose.text();
    EXPECT_EQ(text, expected);
    // 8 lines of size report and 9 of lock report.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
    EXPECT_EQ(streams.warning.text(), "");
    EXPECT_EQ(streams.error.text(), "");

    // The lock's choices, as the report shows them.
    EXPECT_EQ(o->params.surface_threshold, 7);  // 3000 surfaces fit the default limit at 7
    EXPECT_EQ(o->grid.epsilon,
              std::max(o->grid.extent[0], std::max(o->grid.extent[1], o->grid.extent[2])) * 1e-7);
    EXPECT_EQ(o->grid.root->population, 3000);
    double box[6];
    KeLP_get_bounding_box(box, o);
    for (int a = 0; a < 3; ++a) {
        // The box is the lower corner followed by the edge lengths, not two corners: an upper face
        // is box[a] + box[3 + a].
        EXPECT_EQ(box[a], o->grid.origin[a]);
        EXPECT_EQ(box[3 + a], o->grid.extent[a]);
    }
}

// Epsilon and the total size are results of the lock that also appear in its report. They must be
// set even when no report is written.
TEST_F(Locking, SilentWithoutVerboseStreamButEpsilonIsSet) {
    HostScene scene = soup(500, 2);
    scene.declare(o);
    KeLP_VERBOSE = nullptr;
    KeLP_lock_octree(o);
    EXPECT_EQ(o->locked, 1);
    EXPECT_GT(o->grid.epsilon, 0);
    EXPECT_EQ(o->grid.epsilon,
              std::max(o->grid.extent[0], std::max(o->grid.extent[1], o->grid.extent[2])) * 1e-7);
    EXPECT_EQ(o->memory.total_size, count_total_size(o));
    EXPECT_EQ(streams.verbose.text(), "");
    EXPECT_EQ(streams.warning.text(), "");
}

// A lock that went ahead would show in one of these values: new margins would move the origin, a
// rebuild would replace the root, and splitting it would call vertex_fn again.
TEST_F(Locking, LockedOctreeRefusesAnotherLock) {
    HostScene scene = soup(100, 3);
    scene.declare(o);
    KeLP_lock_octree(o);
    std::string reports = streams.verbose.text();
    double origin = o->grid.origin[0];
    OctreeNode *root = o->grid.root;
    long calls = scene.calls();
    KeLP_lock_octree(o);
    EXPECT_EQ(streams.warning.text(),
              "WARNING : in KeLP_lock_octree\n    Octree already locked.\n");
    EXPECT_EQ(streams.verbose.text(), reports);
    EXPECT_EQ(o->grid.origin[0], origin);
    EXPECT_EQ(o->grid.root, root);
    EXPECT_EQ(scene.calls(), calls);
    KeLP_lock_octree(nullptr);
    EXPECT_EQ(streams.error.text(), "ERROR : in KeLP_lock_octree\n    Octree not initialized.\n");
}

TEST_F(Locking, LockAsksForEverySurfaceOnceToSplitTheRoot) {
    HostScene scene = soup(2000, 4);
    scene.declare(o);
    // Counted from after the declaration, so that any calls made by declaring the scene stay out
    // of the difference.
    long calls = scene.calls();
    KeLP_lock_octree(o);
    // One vertex_fn call per surface for the root split; a record that the
    // split needs is built from the vertices of that same call.
    EXPECT_EQ(scene.calls() - calls, 2000);
}

// The parameters get distinctive values before the lock, so that a reset to defaults during unlock
// would show in the checks at the end.
TEST_F(Locking, UnlockKeepsSurfacesAndParametersAndDropsTheTree) {
    HostScene scene = soup(4000, 5);
    scene.declare(o);
    KeLPMEMORY_set(o);
    KeLP_set_parameters(40000000, 3, o);
    KeLP_set_max_depth(11, o);
    KeLP_set_surface_threshold(9, o);
    KeLP_set_centre(1, 2, 3, 0.001, o);
    KeLP_lock_octree(o);
    EXPECT_EQ(o->params.surface_threshold, 9);
    // Build everything reachable, so that records and memblocks exist.
    for (int x = 0; x < o->grid.cells[0]; ++x)
        for (int y = 0; y < o->grid.cells[1]; ++y)
            for (int z = 0; z < o->grid.cells[2]; ++z) fetch_top_cell(o, x, y, z);
    for (int s = 0; s < 50; ++s) get_surface_record(s, o);
    o->trace.ray_counter = 777;
    SurfaceTable *table = o->scene.surface_table;
    Bloc *bloc0 = table->blocs[0];
    // Taken after the lock, so this is the box already widened by the margins; unlock must not
    // bring back the declared one.
    double bbox_min = o->scene.bbox_min[0];

    KeLP_unlock_octree(o);
    EXPECT_EQ(o->locked, 0);
    EXPECT_EQ(o->memory.memblock_count, 1);
    EXPECT_EQ(o->memory.memblocks[0]->arena->total_bytes, 16);
    EXPECT_EQ(o->record_arena->total_bytes, 16);
    EXPECT_EQ(free_chunk_bytes(), 0);
    EXPECT_EQ(o->grid.root, nullptr);
    // The surface table outlives the unlock but the record arena is emptied, so a slot left set
    // would refer to a record that is gone.
    for (int s = 0; s < 4000; ++s) ASSERT_EQ(surface_slot(o, s), nullptr) << s;
    // Zero means that no threshold is set, which makes the next lock choose one itself.
    EXPECT_EQ(o->params.surface_threshold, 0);
    // Kept as they were.
    EXPECT_EQ(o->scene.surface_table, table);
    EXPECT_EQ(table->blocs[0], bloc0);
    EXPECT_EQ(o->scene.surface_count, 4000);
    EXPECT_EQ(o->params.size_limit, 40000000);
    EXPECT_EQ(o->params.cost_weight, 3);
    EXPECT_EQ(o->params.memory_mode, 1);
    EXPECT_EQ(o->params.max_depth, 11);
    EXPECT_EQ(o->params.tangent, 0.001);
    EXPECT_EQ(o->params.centre[2], 3);
    EXPECT_EQ(o->trace.ray_counter, 777u);
    EXPECT_EQ(o->scene.bbox_min[0], bbox_min);
    EXPECT_EQ(o->scene.vertex_fn, &HostScene::vertices);
}

TEST_F(Locking, LockAfterUnlockRebuildsAndChoosesTheThresholdAgain) {
    HostScene scene = soup(3000, 6);
    scene.declare(o);
    KeLP_set_surface_threshold(40, o);
    KeLP_lock_octree(o);
    EXPECT_EQ(o->params.surface_threshold, 40);
    KeLP_unlock_octree(o);
    streams.verbose.text();
    KeLP_lock_octree(o);
    EXPECT_EQ(o->locked, 1);
    // The 40 set by hand lasted for one lock only: unlock put it back to 0, and the lock then
    // chose 7 for 3000 surfaces. The first report said 40, so the line searched for next can only
    // come from the second.
    EXPECT_EQ(o->params.surface_threshold, 7);
    EXPECT_NE(streams.verbose.text().find("    surface threshold : 7\n"), std::string::npos);
    // Every surface is in the rebuilt tree: the root's children name them all.
    std::vector<int> named;
    for (int c = 0; c < 8; ++c)
        if (o->grid.root->children[c])
            for (int s : kelp_test::decode_list(o->grid.root->children[c]->list))
                named.push_back(s);
    // A triangle that reaches into several octants is named by several children. Sorting first is
    // required, as unique drops only neighbouring duplicates.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    EXPECT_EQ(named.size(), 3000u);
    for (int x = 0; x < o->grid.cells[0]; ++x)
        for (int y = 0; y < o->grid.cells[1]; ++y)
            for (int z = 0; z < o->grid.cells[2]; ++z) {
                // The lock leaves the top-level cells unbuilt and fetching builds them on demand.
                // Each entry is tested just before its own fetch, so the loop also shows that
                // building one cell leaves those after it alone.
                ASSERT_TRUE(is_not_built(top_cell_table(o)[x][y][z]));
                fetch_top_cell(o, x, y, z);
            }
}

// The lock widens the octree's box in place and unlock keeps it, so a second
// lock after the same seed widens it once more: its grid holds the first and
// is wider by the new margins on every face, unlike a fresh octree's.
TEST_F(Locking, LockAgainWidensTheKeptBoxOnceMore) {
    HostScene scene = soup(500, 8);
    auto grid_after_lock = [&](Octree *octree) {
        // The margins are drawn from rand, so reseeding before each lock repeats the same draws.
        // With a longest edge of 5, a draw of 4999 moves a face by 5000 * 0.0001 * 5 * 0.001 =
        // 0.0025.
        srand(31);
        KeLP_lock_octree(octree);
        std::array<double, 6> box{};
        KeLP_get_bounding_box(box.data(), octree);
        return box;
    };
    scene.declare(o);
    std::array<double, 6> first = grid_after_lock(o);
    KeLP_unlock_octree(o);
    std::array<double, 6> again = grid_after_lock(o);

    Octree *fresh = KeLP_initialize_octree();
    scene.declare(fresh);
    // Exact equality is right here: same declared box and same draws give the same arithmetic. It
    // also shows that the wider second grid comes from the box kept in the octree, not from the
    // scene.
    EXPECT_EQ(grid_after_lock(fresh), first);
    KeLP_free(fresh);

    // The comparisons can be strict because a draw of 0 still counts as 1, so a margin is never
    // less than 1e-7 of the longest edge.
    for (int a = 0; a < 3; ++a) {
        EXPECT_LT(again[a], first[a]) << a;
        EXPECT_GT(again[a] + again[3 + a], first[a] + first[3 + a]) << a;
    }
}

// Unlock needs no earlier lock: it resets the threshold and leaves one memblock without a warning,
// and the octree can then take a scene and be locked as usual.
TEST_F(Locking, UnlockOfANeverLockedOctree) {
    KeLP_set_surface_threshold(50, o);
    KeLP_unlock_octree(o);
    EXPECT_EQ(o->locked, 0);
    EXPECT_EQ(o->params.surface_threshold, 0);
    EXPECT_EQ(o->memory.memblock_count, 1);
    EXPECT_EQ(streams.warning.text(), "");
    HostScene scene = soup(10, 7);
    scene.declare(o);
    KeLP_lock_octree(o);
    EXPECT_EQ(o->locked, 1);
}

}  // namespace
