#include "runtime/elastic_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support/eventually.h"
#include "support/gate.h"

namespace pelu::async_runtime {
namespace {

using namespace std::chrono_literals;

using testing::Gate;

TEST(ElasticPool, EveryWaitingTaskGetsAThreadAndTheSparesEndAfterTheirIdleTime) {
  Gate gate;
  gate.shut();
  ElasticPool pool("test-pool", {2, 64, 50ms});
  EXPECT_EQ(pool.threads(), 2u);
  for (int i = 0; i < 16; ++i) pool.post([&] { gate.pass(); });
  // All sixteen wait at once: none queues behind another.
  ASSERT_TRUE(gate.wait_for_held(16, 120s)) << gate.held();
  EXPECT_EQ(pool.threads(), 16u);

  gate.open();
  EXPECT_TRUE(testing::eventually([&] { return pool.threads() == 2; })) << pool.threads();
  // The threads that stay take new work; none is added for it.
  EXPECT_TRUE(testing::eventually([&] { return pool.idle_threads() == 2; }));
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  ASSERT_TRUE(testing::eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool.threads(), 2u);
}

TEST(ElasticPool, AtItsMostTheRestWaitsForAThreadToBeFree) {
  Gate gate;
  gate.shut();
  std::atomic<int> done{0};
  ElasticPool pool("test-pool", {1, 3, 50ms});
  for (int i = 0; i < 5; ++i) {
    pool.post([&] {
      gate.pass();
      ++done;
    });
  }
  ASSERT_TRUE(gate.wait_for_held(3, 120s));
  EXPECT_EQ(pool.threads(), 3u);
  gate.open();
  EXPECT_TRUE(testing::eventually([&] { return done == 5; })) << done;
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
