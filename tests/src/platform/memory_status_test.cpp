/*
 * Feeds parse_meminfo literal text and checks the byte counts it derives, and that it fails when a
 * needed field is absent.
 */
#include "platform/memory_status.h"

#include <gtest/gtest.h>

namespace pelu::platform {
namespace {

TEST(MemoryStatus, RamAndSwapStandForTheCommitLimit) {
  auto status = parse_meminfo(
      "MemTotal:       16000000 kB\n"
      "MemFree:          100000 kB\n"
      "MemAvailable:    4000000 kB\n"
      "SwapCached:            0 kB\n"
      "SwapTotal:       2000000 kB\n"
      "SwapFree:        1000000 kB\n"
      "CommitLimit:    10000000 kB\n"
      "Committed_AS:   30000000 kB\n");
  ASSERT_TRUE(status.ok());
  // MemTotal plus SwapTotal: 16000000 + 2000000 kB. The smaller CommitLimit line is not used.
  EXPECT_EQ(status->limit, 18000000ull * 1024);
  // MemAvailable plus SwapFree: 4000000 + 1000000 kB.
  EXPECT_EQ(status->available, 5000000ull * 1024);
}

TEST(MemoryStatus, MissingFieldFails) {
  // SwapFree is absent here.
  EXPECT_FALSE(parse_meminfo("MemTotal: 100 kB\nMemAvailable: 50 kB\nSwapTotal: 0 kB\n").ok());
  EXPECT_FALSE(parse_meminfo("").ok());
  // A field whose name only begins like another does not stand for it.
  EXPECT_FALSE(parse_meminfo("MemTotalX: 1 kB\nMemAvailable: 1 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n").ok());
}

}  // namespace
}  // namespace pelu::platform
