#include "ocr_engine/allocator.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <cstring>
#include <thread>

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

}  // namespace
}  // namespace ocr_engine
