// Bump allocation over large chunks, reset or released as a whole.
//
//   Arena (system heap)            Chunk (system heap), w words in the books
//   +--------------+               +-----------+-----------+----------------+
//   | total_bytes  |  chunks --->  | link      | words = w | blocks ...     |
//   | chunk_words  |               +-----------+-----------+----------------+
//   | used_words   |               <-- header: "words" 0 and 1 --><- 2 .. w-1
//   | chunks       |
//   +--------------+
//
// The accounting counts a chunk as w 32-bit words, two of them its header.
// Pointers are 64 bits here, so the real header (link and size) takes 16
// bytes instead of 8; the block area behind it is exactly the w - 2 words the
// books allow, so an allocation of 4 * w + 8 bytes backs a chunk of w words.
//
// Reset arenas hand their chunks to a free list that any arena reuses. The
// list is per thread, so octrees on different threads never share it; a
// single-threaded host sees one process-wide list.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelp {

struct Chunk {
    Chunk *link;    // next chunk in an arena's chain or on the free list
    int64_t words;  // size in 32-bit words, the two header words included
    // followed by words - 2 words of blocks
};

struct Arena {
    int64_t total_bytes;  // 16 for the header + 4 per chunk word opened
    int64_t chunk_words;  // always 16384
    int64_t used_words;   // words used in the current chunk, header included
    Chunk *chunks;        // newest first; the first is the current chunk
};

constexpr int64_t kChunkWords = 16384;
constexpr int64_t kArenaHeaderBytes = 16;

Arena *arena_create();
// A block of at least n bytes (n > 0). With a null arena the block comes
// straight from the system heap. Ends the process when the heap refuses.
void *arena_alloc(int64_t n, Arena *arena);
// As arena_alloc, but returns nullptr instead of ending the process.
void *arena_try_alloc(int64_t n, Arena *arena);
void arena_reset(Arena *arena);
void arena_release(Arena *arena);
// The bytes an arena_alloc of n bytes would add to the arena's total_bytes:
// 0 while the current chunk has room, else the chunk it opens. A null arena
// stands for one not created yet, whose header counts too.
int64_t arena_alloc_growth(int64_t n, const Arena *arena);

Chunk *chunk_take(int64_t words);
void free_chunks_release();
int64_t free_chunk_bytes();

// Address of word `word` of a chunk in the accounting's numbering (blocks
// start at word 2).
inline char *chunk_word(Chunk *chunk, int64_t word) {
    return reinterpret_cast<char *>(chunk + 1) + 4 * (word - 2);
}

// Test hook: the head of this thread's free-chunk list.
Chunk *free_chunks_head();

}  // namespace kelp
