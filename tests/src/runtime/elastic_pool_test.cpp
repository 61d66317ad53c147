#include "runtime/elastic_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/eventually.h"

namespace pelu::async_runtime {
namespace {

using namespace std::chrono_literals;

// Tasks that wait until the test opens the gate, counting their arrivals.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t arrived = 0;
  bool open = false;

  std::function<void()> task() {
    return [this] {
      std::unique_lock lock(mutex);
      ++arrived;
      changed.notify_all();
      changed.wait_for(lock, 300s, [this] { return open; });
    };
  }
  bool await_arrivals(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 120s, [&] { return arrived >= count; });
  }
  std::size_t arrivals() {
    std::lock_guard lock(mutex);
    return arrived;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(ElasticPool, EveryWaitingTaskGetsAThreadAndTheSparesEndAfterTheirIdleTime) {
  Gate gate;
  ElasticPool pool("test-pool", {2, 64, 50ms});
  EXPECT_EQ(pool.threads(), 2u);
  for (int i = 0; i < 16; ++i) pool.post(gate.task());
  // All sixteen wait at once: none queues behind another.
  ASSERT_TRUE(gate.await_arrivals(16)) << gate.arrivals();
  EXPECT_EQ(pool.threads(), 16u);

  gate.release();
  EXPECT_TRUE(testing::eventually([&] { return pool.threads() == 2; })) << pool.threads();
  // The threads that stay take new work; none is added for it.
  EXPECT_TRUE(testing::eventually([&] { return pool.idle_threads() == 2; }));
  Gate next;
  next.release();
  pool.post(next.task());
  ASSERT_TRUE(next.await_arrivals(1));
  EXPECT_EQ(pool.threads(), 2u);
}

TEST(ElasticPool, AtItsMostTheRestWaitsForAThreadToBeFree) {
  Gate gate;
  ElasticPool pool("test-pool", {1, 3, 50ms});
  for (int i = 0; i < 5; ++i) pool.post(gate.task());
  ASSERT_TRUE(gate.await_arrivals(3));
  EXPECT_EQ(pool.threads(), 3u);
  gate.release();
  EXPECT_TRUE(gate.await_arrivals(5)) << gate.arrivals();
  EXPECT_TRUE(testing::eventually([&] { return pool.threads() == 1; })) << pool.threads();
}

TEST(ElasticPool, ATaskPostedFromATaskRunsWhileItsPosterWaitsForIt) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inner_ran = false;
  bool outer_saw_it = false;
  ElasticPool pool("test-pool", {1, 8, 50ms});  // goes first, waiting for its threads
  pool.post([&] {
    pool.post([&] {
      std::lock_guard lock(mutex);
      inner_ran = true;
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    outer_saw_it = changed.wait_for(lock, 120s, [&] { return inner_ran; });
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 120s, [&] { return outer_saw_it; }));
}

}  // namespace
}  // namespace pelu::async_runtime
