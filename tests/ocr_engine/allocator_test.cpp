#include "ocr_engine/allocator.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <cstring>

namespace ocr_engine {
namespace {

#if defined(__GLIBC__)
// After the policy a block far above glibc's default mmap threshold comes
// from the heap (no mmapped chunk), stays there when freed, and the trim
// gives it back.
TEST(ModelMemory, LargeBlocksStayInTheHeapUntilReleased) {
  ASSERT_TRUE(keep_model_memory_in_heap());
  EXPECT_TRUE(keep_model_memory_in_heap());  // a second call changes nothing and still answers true
  const size_t size = size_t{48} << 20;
  const size_t mapped_before = mallinfo2().hblkhd;
  void* block = std::malloc(size);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, size);
  EXPECT_EQ(mallinfo2().hblkhd, mapped_before);
  std::free(block);
  const size_t kept = mallinfo2().fordblks;
  EXPECT_GE(kept, size);
  release_model_memory();
  EXPECT_LT(mallinfo2().fordblks, kept);
}
#endif

}  // namespace
}  // namespace ocr_engine
