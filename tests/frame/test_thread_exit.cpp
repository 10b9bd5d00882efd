// A thread that ends with chunks on its free list hands them back to the
// system (LeakSanitizer in the sanitizer build tells if it does not).
#include <gtest/gtest.h>

#include <thread>

#include "frame/arena.h"

TEST(FreeChunksOnThreadExit, AreReleasedWithTheThread) {
    int64_t left = -1;
    std::thread worker([&] {
        kelp::Arena *a = kelp::arena_create();
        kelp::arena_alloc(100, a);
        kelp::arena_alloc(70000, a);
        kelp::arena_release(a);  // its chunks go to this thread's list
        left = kelp::free_chunk_bytes();
    });
    worker.join();
    EXPECT_EQ(left, 4 * (16384 + 17502));
}
