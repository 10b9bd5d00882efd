// Memory-saving mode: memblocks for large cells, eviction and rebuilding,
// the ageing and least-recently-used order, compression and the memory check.
#include <climits>
#include <functional>
#include <map>

#include "octree/cells.h"
#include "octree/compress.h"
#include "octree/memblock.h"
#include "scene/surface_record.h"
#include "octree_util.h"

using namespace kelp;
using kelp_test::Capture;
using kelp_test::HostScene;
using kelp_test::OctreeScope;
using kelp_test::StreamScope;
using kelp_test::Vec;

namespace {

// Two clusters, one per top-level cell along x: `left` small triangles and
// a spanning one in cell 0, `right` and another spanning one in cell 1.
struct TwoCells {
    OctreeScope s;
    HostScene scene;
    TwoCells(int left, int right, bool memory_saving = true) {
        for (int i = 0; i < left; ++i) scene.add_small({0.01 + 0.3 * i / left, 0.02, 0}, 0.01);
        for (int i = 0; i < right; ++i) scene.add_small({0.6 + 0.3 * i / right, 0.02, 0}, 0.01);
        scene.add({0, 0, 0}, {0.001, 0.1, 0}, {0, 0.1, 0});
        scene.add({1, 0, 0}, {0.999, 0.1, 0}, {1, 0.1, 0});
        scene.declare(s.o);
        if (memory_saving) KeLPMEMORY_set(s.o);
        KeLP_set_surface_threshold(100000, s.o);  // two cells along x
        KeLP_lock_octree(s.o);
        // Below the top-level cells a low threshold gives sub-trees a few
        // levels deep.
        s.o->params.surface_threshold = 8;
    }
    OctreeNode *cell(int x) { return static_cast<OctreeNode *>(fetch_top_cell(s.o, x, 0, 0)); }
};

// A tree written out in build order: every entry's kind and list, so that
// two builds of the same cell can be compared.
std::string describe(OctreeNode *node, Octree *o, Memblock *current) {
    std::string out;
    std::function<void(OctreeNode *, int)> walk = [&](OctreeNode *n, int level) {
        out += "node " + std::to_string(n->population) + "\n";
        for (int i = 0; i < 64; ++i) {
            void *e =
                is_not_built(n->subcells[i]) ? fetch_subcell(n, o, i, current) : n->subcells[i];
            if (!e) {
                out += "null\n";
            } else if (is_leaf(e)) {
                out += "leaf";
                for (int s : kelp_test::decode_list(leaf_list(e))) out += " " + std::to_string(s);
                out += "\n";
            } else {
                walk(static_cast<OctreeNode *>(e), level + 2);
            }
        }
    };
    walk(node, 0);
    return out;
}

TEST(Memblocks, CellWith301SurfacesGetsOneAnd300DoNot) {
    TwoCells t(301 - 1, 300 - 1);  // each cell also holds one of the two spanning triangles
    OctreeNode *big = t.cell(0), *small = t.cell(1);
    ASSERT_EQ(big->population, 301);
    ASSERT_EQ(small->population, 300);
    EXPECT_EQ(t.s.o->memory.memblock_count, 2);
    Memblock *own = subcell_owner(big);
    EXPECT_EQ(own, t.s.o->memory.memblocks[1]);
    EXPECT_EQ(own->anchor, big);
    EXPECT_EQ(own->last_used, 0u);
    EXPECT_EQ(subcell_owner(small), t.s.o->memory.memblocks[0]);
    for (int c = 0; c < 8; ++c) {
        if (!big->children[c]) {
            EXPECT_EQ(own->backup[c], nullptr);
            continue;
        }
        ASSERT_NE(own->backup[c], nullptr);
        EXPECT_EQ(std::memcmp(own->backup[c], big->children[c], sizeof(OctreeNode)), 0);
        EXPECT_LT(big->children[c]->population, 0);  // pending, as backed up
    }
    // The sub-tree goes to the cell's own arena; memblock 0 stays as it was.
    int64_t arena0 = t.s.o->memory.memblocks[0]->arena->total_bytes;
    describe(big, t.s.o, own);
    EXPECT_GT(own->arena->total_bytes, 16);
    EXPECT_EQ(t.s.o->memory.memblocks[0]->arena->total_bytes, arena0);
}

TEST(Memblocks, OutsideMemorySavingModeNoCellGetsOne) {
    TwoCells t(400, 400, false);
    OctreeNode *big = t.cell(0);
    EXPECT_GT(big->population, 300);
    EXPECT_EQ(t.s.o->memory.memblock_count, 1);
}

TEST(Memblocks, AtMost1024) {
    TwoCells t(400, 10);
    OctreeNode *big = t.cell(0);
    ASSERT_EQ(t.s.o->memory.memblock_count, 2);
    while (t.s.o->memory.memblock_count < kMaxMemblocks) {
        Memblock *mb = create_memblock(big, t.s.o);
        ASSERT_EQ(mb, t.s.o->memory.memblocks[t.s.o->memory.memblock_count - 1]);
    }
    EXPECT_EQ(create_memblock(big, t.s.o), t.s.o->memory.memblocks[0]);
    EXPECT_EQ(t.s.o->memory.memblock_count, kMaxMemblocks);
    KeLP_unlock_octree(t.s.o);
    EXPECT_EQ(t.s.o->memory.memblock_count, 1);
}

TEST(Memblocks, EvictionRestoresTheCellAndRebuildingGivesTheSameTree) {
    TwoCells t(800, 10);
    OctreeNode *big = t.cell(0);
    Memblock *own = subcell_owner(big);
    ASSERT_NE(own, t.s.o->memory.memblocks[0]);
    OctreeNode *children[8];
    std::memcpy(children, big->children, sizeof children);
    std::string first = describe(big, t.s.o, own);
    own->last_used = 1234;

    evict_memblock(own, t.s.o);
    EXPECT_EQ(own->last_used, 0u);
    EXPECT_EQ(own->arena->total_bytes, 16);
    EXPECT_EQ(subcell_owner(big), own);
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(is_not_built(big->subcells[i])) << i;
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(big->children[c], children[c]);
        if (children[c]) {
            EXPECT_EQ(std::memcmp(children[c], own->backup[c], sizeof(OctreeNode)), 0);
        }
    }
    EXPECT_EQ(describe(big, t.s.o, own), first);
}

// Memblocks made by hand, with arenas of chosen sizes and chosen stamps.
struct Pool {
    TwoCells t{400, 10};
    OctreeNode *anchor = t.cell(0);
    Octree *o = t.s.o;
    std::vector<Memblock *> mbs;  // mbs[0] is the cell's own memblock

    explicit Pool(const std::vector<uint32_t> &stamps) {
        mbs.push_back(subcell_owner(anchor));
        while (mbs.size() < stamps.size()) mbs.push_back(create_memblock(anchor, o));
        for (size_t i = 0; i < stamps.size(); ++i) {
            arena_alloc(100000, mbs[i]->arena);  // one chunk of 100008 bytes + header
            mbs[i]->last_used = stamps[i];
        }
    }
    int64_t bytes() const { return mbs[0]->arena->total_bytes; }  // every filled memblock
    // Which memblocks an eviction pass empties, with sum target given in
    // filled memblocks on top of memblock 0.
    std::vector<int> evicted_with(uint32_t counter, double filled_left) {
        o->trace.ray_counter = counter;
        o->memory.compress_target = o->memory.memblocks[0]->arena->total_bytes +
                             static_cast<int64_t>(filled_left * static_cast<double>(bytes()));
        std::vector<int> out;
        std::vector<uint32_t> before;
        for (Memblock *m : mbs) before.push_back(m->last_used);
        evict_memblocks(o);
        for (size_t i = 0; i < mbs.size(); ++i)
            if (before[i] != 0 && mbs[i]->last_used == 0) out.push_back(static_cast<int>(i));
        return out;
    }
};

TEST(Eviction, AgeingEmptiesWhatNoRayEnteredForMaxAgeRays) {
    {
        Pool p({5000, 14000});
        EXPECT_EQ(p.evicted_with(16000, 100), std::vector<int>{0});  // 5000 < 6000
    }
    {
        Pool p({5000, 14000});
        EXPECT_EQ(p.evicted_with(15000, 100), std::vector<int>{});  // 5000 is not < 5000
    }
}

TEST(Eviction, LeastRecentlyUsedFirstUntilTheTargetIsMet) {
    {
        Pool p({300, 100, 200, 400});
        EXPECT_EQ(p.evicted_with(500, 3.5), std::vector<int>{1});
    }
    {
        Pool p({300, 100, 200, 400});
        EXPECT_EQ(p.evicted_with(500, 2), (std::vector<int>{1, 2}));
    }
    {
        Pool p({300, 100, 200, 400});
        EXPECT_EQ(p.evicted_with(500, 4), std::vector<int>{});  // met already
    }
    {
        Pool p({300, 100, 200, 400});
        EXPECT_EQ(p.evicted_with(500, -100), (std::vector<int>{0, 1, 2, 3}));  // never met
    }
}

TEST(Eviction, EqualStampsGoByIndexAndEmptyOnesAreNeverChosen) {
    Pool p({700, 700, 0, 700});
    EXPECT_EQ(p.evicted_with(900, 3.5), std::vector<int>{0});
    EXPECT_GT(p.mbs[2]->arena->total_bytes, 16);  // stamp 0: left alone
    Pool q({700, 0, 700});
    EXPECT_EQ(q.evicted_with(900, -100), (std::vector<int>{0, 2}));
    EXPECT_GT(q.mbs[1]->arena->total_bytes, 16);
}

// The 32-bit counter may pass 2^31 and wrap past 2^32: ages are differences
// modulo 2^32, so the order stays that of the rays.
TEST(Eviction, AgesStayRightPastTwoToThe31AndAcrossTheWrap) {
    const uint32_t half = 1u << 31;
    {
        Pool p({half - 6000, half + 1000});
        EXPECT_EQ(p.evicted_with(half + 5000, 100), std::vector<int>{0});
    }
    {
        Pool p({UINT32_MAX - 100, 3, 2});  // the first was stamped before the wrap
        EXPECT_EQ(p.evicted_with(5, 2), std::vector<int>{0});
    }
    {
        Pool p({UINT32_MAX - 100, 15000});
        EXPECT_EQ(p.evicted_with(20000, 100), std::vector<int>{0});  // aged across the wrap
    }
    {
        // Early rays: nothing is old enough yet (no wrap to a huge age).
        Pool p({10, 20});
        EXPECT_EQ(p.evicted_with(3000, 100), std::vector<int>{});
    }
}

// Fills memblock 0's arena to exactly `bytes` (a multiple of 8) on an
// octree that holds nothing else in it.
void fill_arena_to(Arena *arena, int64_t bytes) {
    ASSERT_EQ(arena->total_bytes, 16);
    int64_t words = (bytes - 16) / 4 - 2;  // one oversize chunk: words + 2 header words
    arena_alloc(words * 4, arena);
    ASSERT_EQ(arena->total_bytes, bytes);
}

TEST(Compression, RaisesTheLimitWhenMemblockZeroLeavesTooLittleRoom) {
    OctreeScope s;
    KeLPMEMORY_set(s.o);
    fill_arena_to(s.o->memory.memblocks[0]->arena, 15000000);
    s.o->params.size_limit = 20000000;
    s.o->memory.total_size = 21000000;
    Capture verbose;
    StreamScope streams(verbose.file());
    compress_octree(s.o);
    EXPECT_EQ(s.o->params.size_limit, 26000000);
    EXPECT_EQ(s.o->memory.compress_target, 20500000);
    EXPECT_EQ(verbose.text(), kelp_test::format("  before compression : 21.00 MB\n"
                                                "  New size limit : 26.00 MB\n"
                                                "  after  compression : %.2f MB\n",
                                                count_total_size(s.o) * 1e-6));
    EXPECT_EQ(s.o->memory.total_size, count_total_size(s.o));
}

TEST(Compression, KeepsAFittingLimitAndHalvesTowardsIt) {
    OctreeScope s;
    fill_arena_to(s.o->memory.memblocks[0]->arena, 15000000);
    s.o->params.size_limit = 25000001;  // base + 10000000 fits
    s.o->memory.total_size = 30000000;
    Capture verbose;
    StreamScope streams(verbose.file());
    compress_octree(s.o);
    EXPECT_EQ(s.o->params.size_limit, 25000001);
    EXPECT_EQ(s.o->memory.compress_target, 20000000);  // 40000001 / 2, rounded down
    EXPECT_EQ(verbose.text().find("New size limit"), std::string::npos);
}

TEST(Compression, DropsTheRecordsAndEvicts) {
    Pool p({100, 200});
    p.o->trace.ray_counter = 300;
    void *record = get_surface_record(0, p.o);
    ASSERT_NE(record, nullptr);
    p.o->params.size_limit = p.o->memory.memblocks[0]->arena->total_bytes + 10000000;
    kelp_test::QuietStreams quiet;
    compress_octree(p.o);
    EXPECT_EQ(surface_slot(p.o, 0), nullptr);
    EXPECT_EQ(p.o->record_arena->total_bytes, 16);
    EXPECT_EQ(p.o->memory.compress_target, p.o->memory.memblocks[0]->arena->total_bytes + 5000000);
    EXPECT_EQ(p.mbs[0]->last_used, 100u);  // both fit the target: nothing evicted
    EXPECT_EQ(p.mbs[1]->last_used, 200u);
}

// An octree whose record arena holds one record and then exactly `bytes`.
struct RecordFill {
    OctreeScope s;
    HostScene scene;
    explicit RecordFill(int64_t bytes) {
        scene.add({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
        scene.add({0, 0, 0}, {0, 0, 0}, {0, 0, 0});  // degenerate: marked 1
        scene.declare(s.o);
        get_surface_record(0, s.o);
        get_surface_record(1, s.o);
        Arena *records = s.o->record_arena;
        int64_t words = (bytes - records->total_bytes) / 4 - 2;
        arena_alloc(words * 4, records);
        s.o->params.size_limit = 5000001;
        s.o->trace.ray_counter = 1000;
    }
    bool dropped() { return surface_slot(s.o, 0) == nullptr && surface_slot(s.o, 1) == nullptr; }
};

TEST(MemoryCheck, DropsRecordsOnlyAboveFiveMillionBytes) {
    {
        RecordFill f(5000000);
        ASSERT_EQ(f.s.o->record_arena->total_bytes, 5000000);
        memory_check(f.s.o);
        EXPECT_FALSE(f.dropped());
        EXPECT_EQ(f.s.o->memory.total_size, count_total_size(f.s.o));
        EXPECT_GT(f.s.o->memory.total_size, f.s.o->params.size_limit);
    }
    {
        // Arena sizes are multiples of 8: the exact boundary is set by hand.
        RecordFill f(5000000);
        f.s.o->record_arena->total_bytes = 5000001;
        memory_check(f.s.o);
        EXPECT_TRUE(f.dropped());
        EXPECT_EQ(f.s.o->record_arena->total_bytes, 16);
    }
}

TEST(MemoryCheck, RunsOnlyWithALimitAndEveryThousandRays) {
    {
        RecordFill f(6000000);
        f.s.o->params.size_limit = 0;
        memory_check(f.s.o);
        EXPECT_FALSE(f.dropped());
    }
    {
        RecordFill f(6000000);
        f.s.o->trace.ray_counter = 1999;
        memory_check(f.s.o);
        EXPECT_FALSE(f.dropped());
        f.s.o->trace.ray_counter = 2000;
        memory_check(f.s.o);
        EXPECT_TRUE(f.dropped());
    }
    {
        RecordFill f(6000000);
        f.s.o->params.size_limit = count_total_size(f.s.o);  // not above the limit
        memory_check(f.s.o);
        EXPECT_FALSE(f.dropped());
    }
}

TEST(MemoryCheck, CompressesInMemorySavingMode) {
    Pool p({100, 200});
    p.o->params.size_limit = 1;  // below anything the octree holds
    p.o->trace.ray_counter = 3000;
    Capture verbose;
    StreamScope streams(verbose.file());
    memory_check(p.o);
    std::string text = verbose.text();
    EXPECT_EQ(text.rfind("  before compression : ", 0), 0u) << text;
    EXPECT_NE(text.find("  New size limit : "), std::string::npos);
    EXPECT_EQ(p.o->params.size_limit, p.o->memory.memblocks[0]->arena->total_bytes + 11000000);
}

}  // namespace
