#include <gtest/gtest.h>
#include "frame/arena.h"
TEST(Arena, Smoke) { kelp::Arena *a = kelp::arena_create(); EXPECT_EQ(a->total_bytes, 16); kelp::arena_release(a); kelp::free_chunks_release(); }
