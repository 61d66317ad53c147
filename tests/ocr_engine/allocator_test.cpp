#include "ocr_engine/allocator.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ocr_engine/inference.h"
#include "ocr_engine/test_support.h"

namespace ocr_engine {
namespace {

// AddressSanitizer brings its own allocator in place of glibc's, so only the
// plain build measures.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// After the policy a block far above glibc's default mmap threshold, and
// above what a thread arena's heap can hold, comes from the one heap (no
// mmapped chunk) on the main thread and on a thread started afterwards, stays
// there when freed, and the trim gives it back.
TEST(ModelMemory, LargeBlocksStayInTheHeapUntilReleased) {
  ASSERT_TRUE(keep_model_memory_in_heap());
  EXPECT_TRUE(keep_model_memory_in_heap());  // a second call changes nothing and still answers true
  const size_t size = size_t{96} << 20;
  for (bool on_thread : {false, true}) {
    size_t mapped_before = 0, mapped_after = 0, kept = 0, after_trim = 0;
    auto use = [&] {
      mapped_before = mallinfo2().hblkhd;
      void* block = std::malloc(size);
      if (block == nullptr) return;
      std::memset(block, 1, size);
      mapped_after = mallinfo2().hblkhd;
      std::free(block);
      kept = mallinfo2().fordblks;
      release_model_memory();
      after_trim = mallinfo2().fordblks;
    };
    if (on_thread) {
      std::thread(use).join();
    } else {
      use();
    }
    EXPECT_EQ(mapped_after, mapped_before) << (on_thread ? "thread" : "main");
    EXPECT_GE(kept, size) << (on_thread ? "thread" : "main");
    EXPECT_LT(after_trim, kept) << (on_thread ? "thread" : "main");
  }
}
#endif

constexpr size_t kMiB = size_t{1} << 20;

// Best fit, splitting, merging of free neighbours, growth of the free block
// at the end, and the refusals, on a pool of its own.
TEST(ModelMemoryPoolTest, ReusesSplitsMergesAndGrowsAtTheEnd) {
  ModelMemoryPool pool(64 * kMiB);
  ASSERT_EQ(pool.reserved(), 64 * kMiB);
  char* a = static_cast<char*>(pool.allocate(4 * kMiB));
  char* b = static_cast<char*>(pool.allocate(1));  // rounded up to one 4 KiB page
  char* c = static_cast<char*>(pool.allocate(2 * kMiB));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % (2 * kMiB), 0u);  // the pool starts on a huge-page boundary
  EXPECT_EQ(b, a + 4 * kMiB);
  EXPECT_EQ(c, b + 4096);
  std::memset(a, 7, 4 * kMiB);
  EXPECT_EQ(pool.stats().in_use, 6 * kMiB + 4096);

  // A freed block serves a smaller one in its place, and the rest of it a
  // second one; nothing new is added at the end.
  ASSERT_TRUE(pool.deallocate(a));
  EXPECT_EQ(pool.allocate(3 * kMiB), a);
  EXPECT_EQ(pool.allocate(kMiB), a + 3 * kMiB);
  EXPECT_EQ(pool.stats().extent, 6 * kMiB + 4096);

  // Freed neighbours merge: a and its remainder and b make one block.
  pool.deallocate(a);
  pool.deallocate(a + 3 * kMiB);
  pool.deallocate(b);
  EXPECT_EQ(pool.stats().free_blocks, 1u);
  EXPECT_EQ(pool.allocate(4 * kMiB + 4096), a);

  // Nothing free fits: the free block at the end grows in place.
  pool.deallocate(c);
  EXPECT_EQ(pool.allocate(5 * kMiB), c);
  EXPECT_EQ(pool.stats().extent, 4 * kMiB + 4096 + 5 * kMiB);

  EXPECT_EQ(pool.allocate(0), nullptr);
  EXPECT_EQ(pool.allocate(64 * kMiB), nullptr);  // beyond what is left of the reservation
  int outside = 0;
  EXPECT_FALSE(pool.deallocate(&outside));
  EXPECT_FALSE(pool.owns(&outside));
  const auto before = pool.stats();
  EXPECT_TRUE(pool.deallocate(a + 4096));  // inside the pool but no block: ignored
  EXPECT_EQ(pool.stats().in_use, before.in_use);
  EXPECT_EQ(pool.stats().handed_out, 7u);
}

TEST(ModelMemoryPoolTest, ReleasedFreePagesReadAsZeroAndLiveOnesKeepTheirBytes) {
  ModelMemoryPool pool(16 * kMiB);
  char* kept = static_cast<char*>(pool.allocate(kMiB));
  char* freed = static_cast<char*>(pool.allocate(kMiB));
  ASSERT_TRUE(kept && freed);
  std::memset(kept, 1, kMiB);
  std::memset(freed, 2, kMiB);
  pool.deallocate(freed);
  pool.release_free_pages();
  EXPECT_EQ(kept[kMiB - 1], 1);
  char* again = static_cast<char*>(pool.allocate(kMiB));
  ASSERT_EQ(again, freed);
  EXPECT_EQ(again[0], 0);
  EXPECT_EQ(again[kMiB - 1], 0);
}

TEST(ModelMemoryPoolTest, ProcessAllocationsTakeLargeBlocksFromThePool) {
  void* small = allocate_model_memory(kPooledBlockMin - 1);
  void* large = allocate_model_memory(kPooledBlockMin);
  ASSERT_TRUE(small && large);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % 64, 0u);
  EXPECT_FALSE(model_memory_pool().owns(small));
  EXPECT_TRUE(model_memory_pool().owns(large));
  free_model_memory(small);
  free_model_memory(large);
  free_model_memory(nullptr);
  EXPECT_EQ(allocate_model_memory(0), nullptr);
}

// A session with the arena off takes its large tensors from the pool; one
// with the arena on keeps to its own arena.
TEST(ModelMemoryPoolTest, SessionsWithoutTheArenaUseThePool) {
  OCR_REQUIRE_RUNTIME();
  auto token = make_cancel_token();
  F32Array input{{1, 3, 256, 256}, std::vector<float>(3 * 256 * 256, 1.5f)};
  for (bool arena : {false, true}) {
    InferenceConfig inference;
    inference.cpu_mem_arena = arena;
    auto session = create_onnx_session(testing::test_model("two_outputs"), inference);
    ASSERT_TRUE(session.ok()) << session.error().alternate();
    const size_t before = model_memory_pool().stats().handed_out;
    auto out = run_onnx_inference(*session, input, *token);
    ASSERT_TRUE(out.ok()) << out.error().alternate();
    EXPECT_EQ(out->data, input.data);
    const size_t after = model_memory_pool().stats().handed_out;
    if (arena) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_GT(after, before);
    }
  }
}

}  // namespace
}  // namespace ocr_engine
