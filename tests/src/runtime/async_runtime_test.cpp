#include "runtime/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

namespace pelu::async_runtime {
namespace {

using namespace std::chrono_literals;

TEST(AsyncRuntime, SpawnedTasksGiveTheirResultsAndErrors) {
  auto value = spawn([] { return 6 * 7; });
  auto failing = spawn([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(failing.get(), std::runtime_error);
  // The pool survives a throwing task.
  EXPECT_EQ(spawn([] { return 1; }).get(), 1);
}

TEST(AsyncRuntime, BlockingPoolRunsWhileEveryWorkerIsBusy) {
  std::latch release(1);
  std::atomic<std::size_t> busy{0};
  std::vector<std::future<void>> holders;
  for (std::size_t i = 0; i < worker_count(); ++i) {
    holders.push_back(spawn([&] {
      ++busy;
      release.wait();
    }));
  }
  while (busy.load() < worker_count()) std::this_thread::yield();
  // Every worker waits; blocking work still runs on its own pool.
  auto blocking = spawn_blocking([] { return std::string("ran"); });
  ASSERT_EQ(blocking.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(blocking.get(), "ran");
  release.count_down();
  for (auto& h : holders) h.get();
}

TEST(AsyncRuntime, BlockingJobsAreNumberedAndEndsWithoutResultBecomeJoinErrorTexts) {
  auto first = spawn_blocking_job([] { return on_blocking_thread(); });
  auto second = spawn_blocking_job([] { return 2; });
  EXPECT_EQ(second.id(), first.id() + 1);
  auto ran_on_pool = first.join();
  ASSERT_TRUE(ran_on_pool.ok());
  EXPECT_TRUE(*ran_on_pool);
  EXPECT_FALSE(on_blocking_thread());
  EXPECT_EQ(second.join().value(), 2);

  auto with_text = spawn_blocking_job([]() -> int { throw std::runtime_error("bad \"frame\"\n\x01"); });
  auto joined = with_text.join();
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error(),
            "task " + std::to_string(with_text.id()) + " panicked with message \"bad \\\"frame\\\"\\n\\u{1}\"");

  auto without_text = spawn_blocking_job([] { throw 7; });
  auto void_joined = without_text.join();
  ASSERT_FALSE(void_joined.ok());
  EXPECT_EQ(void_joined.error(), "task " + std::to_string(without_text.id()) + " panicked");

  // A job dropped before it ran.
  std::future<int> orphan;
  {
    std::promise<int> never_run;
    orphan = never_run.get_future();
  }
  EXPECT_EQ(BlockingJob<int>(41, std::move(orphan)).join().error(), "task 41 was cancelled");
  // The pool survives all of it.
  EXPECT_EQ(spawn_blocking_job([] { return 1; }).join().value(), 1);
}

TEST(AsyncRuntime, DebouncedCallRunsOnceForABurstAndFlushRunsAtOnce) {
  std::atomic<int> runs{0};
  {
    // The delay is long beside the burst, so that a busy machine cannot
    // pause the loop for a whole delay and split the burst in two.
    DebouncedCall call(1s, [&] { ++runs; });
    for (int i = 0; i < 5; ++i) call.schedule();
    EXPECT_TRUE(call.pending());
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (runs.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // a late duplicate run would show here
    EXPECT_EQ(runs.load(), 1);
  }
  // A long delay, so that only flush can run it.
  std::atomic<int> flushed{0};
  DebouncedCall slow(1h, [&] { ++flushed; });
  slow.schedule();
  EXPECT_TRUE(slow.flush());
  EXPECT_EQ(flushed.load(), 1);
  EXPECT_FALSE(slow.flush());  // nothing pending any more
  EXPECT_FALSE(slow.pending());
}

TEST(AsyncRuntime, DestroyedDebouncedCallNeverRuns) {
  std::atomic<int> runs{0};
  {
    DebouncedCall call(10ms, [&] { ++runs; });
    call.schedule();
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.load(), 0);
}

TEST(AsyncRuntime, PostAfterRunsLater) {
  std::promise<void> ran;
  post_after(5ms, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace pelu::async_runtime
