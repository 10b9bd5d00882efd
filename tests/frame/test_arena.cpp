// The arena's books (bytes counted, words used, chunks opened) and the reuse
// of free chunks, pinned down through the edge cases of its rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "frame/arena.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELP_TEST_ASAN 1
#endif
#endif
#ifdef KELP_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

using kelp::Arena;
using kelp::Chunk;
using kelp::chunk_word;

// The free list is shared by every arena on the thread: each test starts
// with an empty one and gives everything back at the end.
class ArenaTest : public ::testing::Test {
  protected:
    void SetUp() override { kelp::free_chunks_release(); }
    void TearDown() override {
        for (Arena *a : arenas_) kelp::arena_release(a);
        kelp::free_chunks_release();
    }
    Arena *make() {
        arenas_.push_back(kelp::arena_create());
        return arenas_.back();
    }
    char *alloc(int64_t n, Arena *a) { return static_cast<char *>(kelp::arena_alloc(n, a)); }

    // Puts chunks of exactly these sizes (each above the default) on the free
    // list, the first one at its head.
    void free_list_of(const std::vector<int64_t> &words) {
        Arena *a = make();
        for (int64_t w : words) {
            alloc(4 * (w - 2), a);
            ASSERT_EQ(a->chunks->words, w);
        }
        kelp::arena_reset(a);  // oldest chunk ends up first
    }

    std::vector<Arena *> arenas_;
};

int64_t list_length() {
    int64_t n = 0;
    for (Chunk *c = kelp::free_chunks_head(); c; c = c->link) ++n;
    return n;
}

TEST_F(ArenaTest, NewArenaCountsItsHeaderOnly) {
    Arena *a = make();
    EXPECT_EQ(a->total_bytes, 16);
    EXPECT_EQ(a->chunk_words, 16384);
    EXPECT_EQ(a->used_words, 16384);
    EXPECT_EQ(a->chunks, nullptr);
}

TEST_F(ArenaTest, FirstByteOpensDefaultChunkAndStartsAtWordTwo) {
    Arena *a = make();
    char *p = alloc(1, a);
    ASSERT_NE(a->chunks, nullptr);
    EXPECT_EQ(a->total_bytes, 65552);
    EXPECT_EQ(a->chunks->words, 16384);
    EXPECT_EQ(a->chunks->link, nullptr);
    EXPECT_EQ(p, chunk_word(a->chunks, 2));
    EXPECT_EQ(a->used_words, 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);

    char *q = alloc(1, a);
    EXPECT_EQ(q, p + 8);
    EXPECT_EQ(a->used_words, 6);
    EXPECT_EQ(a->total_bytes, 65552);
}

TEST_F(ArenaTest, RequestsRoundUpToWholeEightByteUnits) {
    struct Case {
        int64_t bytes, words;
    } cases[] = {{1, 2}, {7, 2}, {8, 2}, {9, 4}, {16, 4}, {17, 6}, {44, 12}, {48, 12}, {49, 14}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        Arena *a = make();
        char *first = alloc(c.bytes, a);
        char *next = alloc(1, a);
        EXPECT_EQ(next - first, 4 * c.words);
        EXPECT_EQ(a->used_words, 2 + c.words + 2);
        std::memset(first, 0x5a, static_cast<size_t>(c.bytes));
    }
}

TEST_F(ArenaTest, RequestThatDoesNotFitWastesTheTail) {
    // 10 words left in the current chunk: 40 bytes still fit exactly, 48 do not.
    struct Case {
        int64_t bytes;
        bool new_chunk;
    } cases[] = {{40, false}, {48, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        Arena *a = make();
        alloc(4 * (16384 - 2 - 10), a);
        ASSERT_EQ(a->used_words, 16374);
        Chunk *old = a->chunks;
        char *p = alloc(c.bytes, a);
        if (c.new_chunk) {
            EXPECT_NE(a->chunks, old);
            EXPECT_EQ(a->chunks->link, old);
            EXPECT_EQ(p, chunk_word(a->chunks, 2));
            EXPECT_EQ(a->used_words, 2 + 12);
            EXPECT_EQ(a->total_bytes, 16 + 2 * 65536);
        } else {
            EXPECT_EQ(a->chunks, old);
            EXPECT_EQ(p, chunk_word(old, 16374));
            EXPECT_EQ(a->used_words, 16384);
            EXPECT_EQ(a->total_bytes, 16 + 65536);
            // The chunk is now exactly full: the next byte opens another.
            alloc(1, a);
            EXPECT_NE(a->chunks, old);
            EXPECT_EQ(a->total_bytes, 16 + 2 * 65536);
        }
    }
}

TEST_F(ArenaTest, LargestDefaultRequestAndFirstOversizeRequest) {
    struct Case {
        int64_t bytes, chunk_words;
    } cases[] = {{65528, 16384}, {65529, 16386}, {100000, 25002}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        Arena *a = make();
        char *p = alloc(c.bytes, a);
        EXPECT_EQ(a->chunks->words, c.chunk_words);
        EXPECT_EQ(a->total_bytes, 16 + 4 * c.chunk_words);
        EXPECT_EQ(p, chunk_word(a->chunks, 2));
        EXPECT_EQ(a->used_words, c.chunk_words);
        std::memset(p, 0x11, static_cast<size_t>(c.bytes));

        // The chunk is full, however small the next request.
        Chunk *big = a->chunks;
        char *q = alloc(1, a);
        EXPECT_NE(a->chunks, big);
        EXPECT_EQ(a->chunks->words, 16384);
        EXPECT_EQ(q, chunk_word(a->chunks, 2));
        EXPECT_EQ(a->total_bytes, 16 + 4 * c.chunk_words + 65536);
    }
}

// What an allocation would add to the books, asked before it is made, is
// what it adds: along a run of requests that fill chunks to the last word,
// leave tails, and open chunks larger than the default; and for an arena not
// created yet, its header and first chunk.
TEST_F(ArenaTest, GrowthForetoldIsTheGrowthMade) {
    const int64_t sizes[] = {1, 40, 48, 65528, 65529, 100000, 8, 9, 4 * (16384 - 2 - 10)};
    std::mt19937_64 rng(7);
    Arena *a = make();
    for (int i = 0; i < 2000; ++i) {
        const int64_t n = sizes[rng() % (sizeof sizes / sizeof sizes[0])];
        const int64_t before = a->total_bytes;
        const int64_t foretold = kelp::arena_alloc_growth(n, a);
        alloc(n, a);
        ASSERT_EQ(a->total_bytes - before, foretold) << "request " << i << " of " << n << " bytes";
    }
    EXPECT_EQ(kelp::arena_alloc_growth(0, a), 0);
    for (int64_t n : {int64_t(1), int64_t(65528), int64_t(65529), int64_t(100000)}) {
        SCOPED_TRACE(n);
        Arena *fresh = make();
        const int64_t foretold = kelp::arena_alloc_growth(n, nullptr);
        alloc(n, fresh);
        EXPECT_EQ(fresh->total_bytes, foretold);
    }
}

TEST_F(ArenaTest, ResetHandsChunksToTheFreeListOldestFirst) {
    Arena *a = make();
    alloc(65529, a);  // 16386 words, the older chunk
    Chunk *oversize = a->chunks;
    alloc(1, a);  // 16384 words
    Chunk *normal = a->chunks;

    kelp::arena_reset(a);
    EXPECT_EQ(a->total_bytes, 16);
    EXPECT_EQ(a->used_words, 16384);
    EXPECT_EQ(a->chunks, nullptr);
    EXPECT_EQ(kelp::free_chunk_bytes(), 4 * (16386 + 16384));
    ASSERT_EQ(kelp::free_chunks_head(), oversize);
    EXPECT_EQ(oversize->link, normal);
    EXPECT_EQ(normal->link, nullptr);

    // The exact size wins over the larger chunk nearer the head, and the
    // chunk comes from the list, not from the system.
    char *p = alloc(1, a);
    EXPECT_EQ(a->chunks, normal);
    EXPECT_EQ(p, chunk_word(normal, 2));
    EXPECT_EQ(a->total_bytes, 65552);
    EXPECT_EQ(kelp::free_chunks_head(), oversize);
    EXPECT_EQ(oversize->link, nullptr);
    EXPECT_EQ(kelp::free_chunk_bytes(), 4 * 16386);
}

TEST_F(ArenaTest, LargerFreeChunkIsTakenButOnlyItsDefaultWordsAreUsed) {
    free_list_of({20000});
    Chunk *big = kelp::free_chunks_head();
    ASSERT_EQ(kelp::free_chunk_bytes(), 80000);

    Arena *a = make();
    char *p = alloc(1, a);
    EXPECT_EQ(a->chunks, big);
    EXPECT_EQ(big->words, 20000);  // keeps its own size
    EXPECT_EQ(a->total_bytes, 65552);
    EXPECT_EQ(p, chunk_word(big, 2));
    EXPECT_EQ(kelp::free_chunk_bytes(), 0);

    char *rest = alloc(4 * (16384 - 4), a);  // up to word 16384 exactly
    EXPECT_EQ(rest, chunk_word(big, 4));
    EXPECT_EQ(a->chunks, big);
    EXPECT_EQ(a->used_words, 16384);
    alloc(8, a);  // words 16384 to 19999 stay unused
    EXPECT_NE(a->chunks, big);
    EXPECT_EQ(a->total_bytes, 65552 + 65536);

    // Given back, it counts with its real size again.
    kelp::arena_reset(a);
    EXPECT_EQ(kelp::free_chunk_bytes(), 4 * (20000 + 16384));
}

TEST_F(ArenaTest, ChunkTakePrefersExactThenSmallestNotBelowNearestHead) {
    free_list_of({30000, 17000, 20000, 17000, 16386, 18000});
    std::vector<Chunk *> list;
    for (Chunk *c = kelp::free_chunks_head(); c; c = c->link) list.push_back(c);
    ASSERT_EQ(list.size(), 6u);

    Arena *holder = make();  // takes the chunks back, so that TearDown frees them
    auto take = [&](int64_t w) {
        Chunk *c = kelp::chunk_take(w);
        c->link = holder->chunks;
        holder->chunks = c;
        return c;
    };
    EXPECT_EQ(take(16386), list[4]);  // exact, though larger ones come first
    EXPECT_EQ(take(17000), list[1]);  // the exact one nearest the head
    EXPECT_EQ(take(16500), list[3]);  // smallest not below: the other 17000
    EXPECT_EQ(take(16500), list[5]);  // then 18000, though 20000 comes first
    EXPECT_EQ(take(25000), list[0]);
    Chunk *fresh = take(20001);  // only 20000 left: too small, a new chunk
    EXPECT_NE(fresh, list[2]);
    EXPECT_EQ(fresh->words, 20001);
    EXPECT_EQ(kelp::free_chunks_head(), list[2]);
    EXPECT_EQ(list_length(), 1);
    const int64_t sizes[] = {30000, 17000, 20000, 17000, 16386, 18000};
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i]->words, sizes[i]);  // kept as they were
}

TEST_F(ArenaTest, NonPositiveRequestsTakeNothing) {
    Arena *a = make();
    alloc(24, a);
    Chunk *chunk = a->chunks;
    for (int64_t n : {int64_t(0), int64_t(-1), int64_t(-65536), INT64_MIN}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(kelp::arena_alloc(n, a), nullptr);
        EXPECT_EQ(kelp::arena_alloc(n, nullptr), nullptr);
        EXPECT_EQ(a->total_bytes, 65552);
        EXPECT_EQ(a->used_words, 2 + 6);
        EXPECT_EQ(a->chunks, chunk);
    }
}

TEST_F(ArenaTest, NoArenaMeansTheSystemHeap) {
    void *p = kelp::arena_alloc(40, nullptr);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0, 40);
    std::free(p);
    EXPECT_EQ(kelp::free_chunk_bytes(), 0);
}

TEST_F(ArenaTest, FreeChunksReleaseEmptiesTheList) {
    free_list_of({16386, 17000});
    EXPECT_EQ(kelp::free_chunk_bytes(), 4 * (16386 + 17000));
    kelp::free_chunks_release();
    EXPECT_EQ(kelp::free_chunk_bytes(), 0);
    EXPECT_EQ(kelp::free_chunks_head(), nullptr);
    // Arenas go on as before, asking the system again.
    Arena *a = make();
    alloc(1, a);
    EXPECT_EQ(a->total_bytes, 65552);
    EXPECT_EQ(a->chunks->words, 16384);
}

// Random request sizes on two arenas that trade chunks through resets,
// against a model of the books: a chunk opens exactly when the request does
// not fit, and counts max(w + 2, 16384) words whatever its real size. Every
// block is aligned, lies inside the words its chunk lends and overlaps no
// other (each keeps its own byte pattern to the end).
TEST_F(ArenaTest, RandomRequestsFollowTheBooksAndStayDisjoint) {
    const unsigned seed = 20240611;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    struct Block {
        unsigned char *p;
        int64_t n;
        unsigned char tag;
    };
    struct Side {
        Arena *arena;
        int64_t used = 16384, total = 16;
        std::vector<Block> live;
    } sides[2];
    sides[0].arena = make();
    sides[1].arena = make();
    for (int round = 0; round < 4; ++round) {
        for (int step = 0; step < 3000; ++step) {
            Side &s = sides[rng() % 2];
            int64_t n = rng() % 100 == 0 ? 1 + rng() % 80000 : 1 + rng() % 300;
            int64_t w = ((n + 7) / 8) * 2;
            Chunk *before = s.arena->chunks;
            auto *p = reinterpret_cast<unsigned char *>(alloc(n, s.arena));
            bool opens = s.used + w > 16384;
            ASSERT_EQ(s.arena->chunks != before, opens) << "step " << step << " n " << n;
            if (opens) {
                s.total += 4 * std::max<int64_t>(w + 2, 16384);
                s.used = 2;
            }
            ASSERT_EQ(p, reinterpret_cast<unsigned char *>(chunk_word(s.arena->chunks, s.used)));
            s.used += w;
            ASSERT_EQ(s.arena->used_words, s.used);
            ASSERT_EQ(s.arena->total_bytes, s.total);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            ASSERT_LE(s.used, std::max<int64_t>(16384, s.arena->chunks->words));
            unsigned char tag = static_cast<unsigned char>(rng());
            std::memset(p, tag, static_cast<size_t>(n));
            s.live.push_back({p, n, tag});
        }
        Side &s = sides[round % 2];
        for (const Block &b : s.live)
            for (int64_t i = 0; i < b.n; ++i) ASSERT_EQ(b.p[i], b.tag);
        int64_t words = 0;
        for (Chunk *c = s.arena->chunks; c; c = c->link) words += c->words;
        int64_t before = kelp::free_chunk_bytes();
        kelp::arena_reset(s.arena);
        EXPECT_EQ(kelp::free_chunk_bytes(), before + 4 * words);
        s.live.clear();
        s.used = 16384;
        s.total = 16;
    }
}

#ifdef KELP_TEST_ASAN
// Sanitizer builds poison what no block covers, so stray reads are caught.
TEST_F(ArenaTest, UnusedAndResetMemoryIsPoisoned) {
    Arena *a = make();
    char *p = alloc(8, a);
    EXPECT_FALSE(__asan_address_is_poisoned(p));
    EXPECT_FALSE(__asan_address_is_poisoned(p + 7));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 8));
    kelp::arena_reset(a);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
}
#endif

}  // namespace
