/*
 * Drives the OCR engine's idle watcher with a fake clock, a fake commit load and sleeps the test
 * can end, so that ten-minute waits take no real time. The engine slot, the last-use time and the
 * watcher flag are shared by the whole process, so the fixture resets them around each test. A
 * typical test touches the engine to start the watcher, waits until it sleeps, changes the clock
 * or the load and wakes it. Another sleep then means that the watcher stayed on, and no live
 * thread means that it ended.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ai/ocr/engine_slot.h"
#include "support/ocr_fakes.h"

namespace pelu::ocr {
namespace {

using testing::eventually;
using testing::FakeLifecycle;

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_ocr_engine_state();
    testing::install_lifecycle(fake);
  }
  void TearDown() override {
    fake->freeze();
    reset_ocr_engine_state();
  }
  // Fills the slot directly, without the loader, so that an unload shows as the slot turning null.
  // It records no use; the tests call touch_ocr_engine for that.
  void put_engine_in_slot() {
    OcrEngineSlot& slot = ocr_engine_slot();
    std::lock_guard lock(slot.lock);
    slot.engine = std::make_shared<OcrEngineCell>(ocr_engine::OcrEngine{});
  }
  // Takes the slot lock because the watcher thread may clear the pointer at the same moment.
  bool slot_empty() {
    OcrEngineSlot& slot = ocr_engine_slot();
    std::lock_guard lock(slot.lock);
    return slot.engine == nullptr;
  }

  std::shared_ptr<FakeLifecycle> fake = std::make_shared<FakeLifecycle>();
};

// Of the 8 x 50 = 400 touches only the first may start a thread; the others must find the running
// flag already set.
TEST_F(Lifecycle, TouchesStartOneWatcher) {
  std::vector<std::thread> touchers;
  for (int i = 0; i < 8; ++i) touchers.emplace_back([] {
    for (int k = 0; k < 50; ++k) touch_ocr_engine();
  });
  for (auto& t : touchers) t.join();
  EXPECT_EQ(fake->threads_started.load(), 1);
  EXPECT_EQ(fake->thread_names, std::vector<std::string>{"ocr-unload"});
  EXPECT_EQ(OCR_LAST_USE_MS.load(), 1'000'000u);
  EXPECT_TRUE(OCR_WATCHER_RUNNING.load());
  fake->now_ms = 2'000'000;
  touch_ocr_engine();
  EXPECT_EQ(OCR_LAST_USE_MS.load(), 2'000'000u);
  EXPECT_EQ(fake->threads_started.load(), 1);

  // A clock before 1970 has no valid millisecond count, so the touch records 0.
  fake->before_1970 = true;
  touch_ocr_engine();
  EXPECT_EQ(OCR_LAST_USE_MS.load(), 0u);
}

TEST_F(Lifecycle, IdleUnloadAtTheFirstCheckAtOrPastTenMinutes) {
  put_engine_in_slot();
  touch_ocr_engine();  // last use 1'000'000
  ASSERT_TRUE(fake->wait_for_sleeps(1));

  // One millisecond short of 10 x 60 x 1000 = 600'000, so the engine must stay.
  fake->now_ms = 1'000'000 + 599'999;
  fake->wake();
  ASSERT_TRUE(fake->wait_for_sleeps(2));  // re-armed and asleep again
  EXPECT_FALSE(slot_empty());
  EXPECT_TRUE(OCR_WATCHER_RUNNING.load());

  ::testing::internal::CaptureStderr();
  fake->now_ms = 1'000'000 + 600'000;
  fake->wake();
  // The watcher thread writes the message, so its end is awaited before the captured text is read.
  ASSERT_TRUE(eventually([&] { return fake->threads_live.load() == 0; }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ocr] engine idle-unloaded (10 min)\n");
  EXPECT_TRUE(slot_empty());
  EXPECT_FALSE(OCR_WATCHER_RUNNING.load());
  EXPECT_EQ(fake->unloads.load(), 1);

  // The next touch starts a new watcher.
  touch_ocr_engine();
  EXPECT_EQ(fake->threads_started.load(), 2);
}

// With a last use of 1'000'000 and a clock of 10, a plain unsigned subtraction would wrap to a
// huge idle time and unload an engine in use.
TEST_F(Lifecycle, ClockSetBackOrUnsetNeverUnloadsForIdleness) {
  put_engine_in_slot();
  touch_ocr_engine();
  ASSERT_TRUE(fake->wait_for_sleeps(1));
  fake->now_ms = 10;  // set back before the last use: elapsed counts as 0
  fake->wake();
  ASSERT_TRUE(fake->wait_for_sleeps(2));
  EXPECT_FALSE(slot_empty());
  fake->before_1970 = true;
  fake->wake();
  ASSERT_TRUE(fake->wait_for_sleeps(3));
  EXPECT_FALSE(slot_empty());
}

// The clock stands still here, so only the load can cause the unload. The limit is inclusive:
// 0.8999999 keeps the engine, 0.9 drops it.
TEST_F(Lifecycle, CommitPressureUnloadsAtExactlyNinetyPercent) {
  put_engine_in_slot();
  touch_ocr_engine();
  ASSERT_TRUE(fake->wait_for_sleeps(1));
  fake->load = 0.8999999;
  fake->wake();
  ASSERT_TRUE(fake->wait_for_sleeps(2));
  EXPECT_FALSE(slot_empty());

  ::testing::internal::CaptureStderr();
  fake->load = 0.9;
  fake->wake();
  ASSERT_TRUE(eventually([&] { return fake->threads_live.load() == 0; }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[memwatch] early OCR unload at 90% commit\n");
  EXPECT_TRUE(slot_empty());
  EXPECT_FALSE(OCR_WATCHER_RUNNING.load());
}

TEST_F(Lifecycle, PressureWithAnEmptySlotStillReports) {
  (void)ocr_engine_slot();
  touch_ocr_engine();
  ASSERT_TRUE(fake->wait_for_sleeps(1));
  ::testing::internal::CaptureStderr();
  fake->load = 0.9312;
  fake->wake();
  ASSERT_TRUE(eventually([&] { return fake->threads_live.load() == 0; }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[memwatch] early OCR unload at 93% commit\n");
}

// The touch finds the flag cleared and starts a second watcher, and it moves the last use to
// 1'700'000, so the first watcher sees no idle time and keeps the engine. The exchange limits the
// hook to one touch, as later commit reads run it too.
TEST_F(Lifecycle, TouchInTheHandOverWindowLeavesOneWatcher) {
  put_engine_in_slot();
  touch_ocr_engine();
  ASSERT_TRUE(fake->wait_for_sleeps(1));
  // A use between the watcher's wake-up (flag cleared) and its decision.
  std::atomic<bool> touched{false};
  fake->on_commit_read = [&] {
    if (!touched.exchange(true)) touch_ocr_engine();
  };
  fake->now_ms = 1'000'000 + 700'000;
  fake->wake();
  // The old watcher ends at its re-arm; the new one is asleep.
  ASSERT_TRUE(fake->wait_for_sleeps(2));
  ASSERT_TRUE(eventually([&] { return fake->threads_live.load() == 1; }));
  EXPECT_EQ(fake->threads_started.load(), 2);
  EXPECT_FALSE(slot_empty());
  EXPECT_TRUE(OCR_WATCHER_RUNNING.load());
}

TEST_F(Lifecycle, IdleUnloadCancelledByAUseBeforeTheLock) {
  put_engine_in_slot();
  touch_ocr_engine();
  ASSERT_TRUE(fake->wait_for_sleeps(1));
  // The watcher decides on an idle unload while the test holds the slot lock;
  // a use lands before it gets the lock.
  std::unique_lock slot_lock(ocr_engine_slot().lock);
  const int reads_before = fake->clock_reads.load();
  fake->now_ms = 1'000'000 + 600'000;
  fake->wake();
  ASSERT_TRUE(eventually([&] { return fake->clock_reads.load() > reads_before; }));  // its first idle test
  // Stored directly, not through a touch: with the flag cleared by the wake-up, a touch would
  // start another watcher and the live count would not fall to 0.
  OCR_LAST_USE_MS.store(1'000'000 + 600'000);
  slot_lock.unlock();
  ASSERT_TRUE(eventually([&] { return fake->threads_live.load() == 0; }));
  EXPECT_FALSE(slot_empty());
  EXPECT_EQ(fake->unloads.load(), 0);
}

// A refused start must leave the flag clear, or later touches would take a watcher for granted and
// never try again.
TEST_F(Lifecycle, NoThreadMeansAMessageEachTouchAndARetry) {
  fake->refuse_threads = true;
  ::testing::internal::CaptureStderr();
  touch_ocr_engine();
  touch_ocr_engine();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[ocr] unload timer not started — engine stays resident\n"
            "[ocr] unload timer not started — engine stays resident\n");
  EXPECT_FALSE(OCR_WATCHER_RUNNING.load());
  fake->refuse_threads = false;
  touch_ocr_engine();
  EXPECT_EQ(fake->threads_started.load(), 1);
}

// The arguments are the limit and what is still available: (100 - 10) / 100 = 0.9. A zero limit
// gives 0 instead of a division by zero, and 150 available of 100 gives 0 instead of a negative
// load.
TEST(CommitLoad, FromTheCommitStatus) {
  EXPECT_DOUBLE_EQ(commit_load_of(100, 10), 0.9);
  EXPECT_DOUBLE_EQ(commit_load_of(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(commit_load_of(100, 150), 0.0);
  EXPECT_DOUBLE_EQ(commit_load_of(100, 100), 0.0);
  EXPECT_DOUBLE_EQ(commit_load_of(100, 0), 1.0);
}

}  // namespace
}  // namespace pelu::ocr
