/*
 * Serves blocks by advancing a word count through the arena's newest chunk, and opens another
 * chunk when the block does not fit. Single blocks are not given back: a reset moves the whole
 * chain to this thread's free list, where later requests look before turning to the system heap.
 * In address sanitizer builds a chunk's block area stays poisoned until alloc_impl hands out a
 * piece of it, so use of a block after a reset is reported.
 */
#include "frame/arena.h"

#include <cstdlib>

#include "frame/diagnostics.h"
#include "frame/thread_state.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELP_ASAN 1
#endif
#endif

#ifdef KELP_ASAN
#include <sanitizer/asan_interface.h>
#define KELP_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KELP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KELP_POISON(p, n) ((void)(p), (void)(n))
#define KELP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kelp {
namespace {

// Chunks given back by reset arenas, newest first. A thread that ends with
// chunks still on its list hands them back to the system.
struct FreeChunkList {
    Chunk *head = nullptr;
    ~FreeChunkList() {
        while (head) {
            Chunk *next = head->link;
            std::free(head);
            head = next;
        }
    }
};
thread_local FreeChunkList &free_list = thread_state<FreeChunkList>();

void poison_blocks(Chunk *chunk) {
    KELP_POISON(chunk_word(chunk, 2), static_cast<size_t>(4 * (chunk->words - 2)));
}

// Takes an exact fit at once, else the smallest larger chunk: for 16384 words, a list of 20002 and
// 18000 gives the 18000. Links are walked by address so that the chosen chunk can be unhooked
// without tracking its predecessor.
Chunk *chunk_take_impl(int64_t w, bool may_fail) {
    Chunk **best_link = nullptr;
    for (Chunk **link = &free_list.head; *link; link = &(*link)->link) {
        Chunk *c = *link;
        if (c->words == w) {
            best_link = link;
            break;
        }
        if (c->words > w && (!best_link || c->words < (*best_link)->words)) best_link = link;
    }
    if (best_link) {
        Chunk *c = *best_link;
        *best_link = c->link;
        // The link still points into the free list and words may exceed w; alloc_impl overwrites
        // the link.
        return c;
    }
    size_t bytes = sizeof(Chunk) + static_cast<size_t>(4 * (w - 2));
    auto *c = static_cast<Chunk *>(std::malloc(bytes));
    if (!c) {
        if (may_fail) return nullptr;
        fatal_out_of_memory(bytes);
    }
    c->link = nullptr;
    c->words = w;
    poison_blocks(c);
    return c;
}

// n bytes rounded up to whole 8-byte units, counted in 32-bit words.
int64_t words_of(int64_t n) { return ((n + 7) >> 2) & ~int64_t(1); }

// The words of the chunk that an allocation of w words opens.
int64_t chunk_words_for(int64_t w, int64_t chunk_words) {
    return w + 2 > chunk_words ? w + 2 : chunk_words;
}

void *alloc_impl(int64_t n, Arena *arena, bool may_fail) {
    if (n <= 0) return nullptr;
    if (!arena) {
        void *p = std::malloc(static_cast<size_t>(n));
        if (!p && !may_fail) fatal_out_of_memory(static_cast<size_t>(n));
        return p;
    }
    const int64_t w = words_of(n);
    if (arena->used_words + w > arena->chunk_words) {
        const int64_t c = chunk_words_for(w, arena->chunk_words);
        // Taken before any field of the arena changes, so a failed try leaves the arena as it was.
        Chunk *chunk = chunk_take_impl(c, may_fail);
        if (!chunk) return nullptr;
        chunk->link = arena->chunks;
        arena->chunks = chunk;
        arena->total_bytes += 4 * c;
        // Blocks start past the two header words. After an oversized block, say 20000 words in a
        // chunk of 20002, used_words ends above chunk_words and the next allocation opens a new
        // chunk.
        arena->used_words = 2;
    }
    char *block = chunk_word(arena->chunks, arena->used_words);
    arena->used_words += w;
    KELP_UNPOISON(block, static_cast<size_t>(4 * w));
    return block;
}

}  // namespace

Arena *arena_create() {
    auto *a = static_cast<Arena *>(std::malloc(sizeof(Arena)));
    if (!a) fatal_out_of_memory(sizeof(Arena));
    a->total_bytes = kArenaHeaderBytes;
    a->chunk_words = kChunkWords;
    // Counts as full, so the first allocation opens a chunk with no test for an empty chain.
    a->used_words = kChunkWords;
    a->chunks = nullptr;
    return a;
}

void *arena_alloc(int64_t n, Arena *arena) { return alloc_impl(n, arena, false); }

int64_t arena_alloc_growth(int64_t n, const Arena *arena) {
    if (n <= 0) return 0;
    const int64_t w = words_of(n);
    // For a small n this is 16 + 4 * 16384 = 65552.
    if (!arena) return kArenaHeaderBytes + 4 * chunk_words_for(w, kChunkWords);
    if (arena->used_words + w <= arena->chunk_words) return 0;
    return 4 * chunk_words_for(w, arena->chunk_words);
}

void *arena_try_alloc(int64_t n, Arena *arena) { return alloc_impl(n, arena, true); }

void arena_reset(Arena *arena) {
    arena->total_bytes = kArenaHeaderBytes;
    arena->used_words = arena->chunk_words;
    Chunk *c = arena->chunks;
    while (c) {
        // Read first, since the link is about to be redirected to the free list.
        Chunk *next = c->link;
        poison_blocks(c);
        c->link = free_list.head;
        free_list.head = c;
        c = next;
    }
    arena->chunks = nullptr;
}

void arena_release(Arena *arena) {
    arena_reset(arena);
    std::free(arena);
}

Chunk *chunk_take(int64_t words) { return chunk_take_impl(words, false); }

// Reaches only the calling thread's list; chunks still held by arenas stay.
void free_chunks_release() {
    while (free_list.head) {
        Chunk *next = free_list.head->link;
        std::free(free_list.head);
        free_list.head = next;
    }
}

int64_t free_chunk_bytes() {
    int64_t words = 0;
    for (Chunk *c = free_list.head; c; c = c->link) words += c->words;
    return 4 * words;
}

Chunk *free_chunks_head() { return free_list.head; }

}  // namespace kelp
