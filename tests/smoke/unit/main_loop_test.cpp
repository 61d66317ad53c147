#include "shell/gtk/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pelu::shell::gtk {
namespace {

void drain_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MainLoop, RequestsFromOtherThreadsRunOnTheLoopInOrder) {
  MainLoop loop;
  std::vector<int> order;
  bool on_main = false;
  std::thread worker([&] {
    EXPECT_FALSE(loop.on_main_thread());
    loop.post([&] { order.push_back(1); });
    EXPECT_TRUE(loop.run_on_main([&] {
      on_main = loop.on_main_thread();
      order.push_back(2);
    }));
    // The waiting request returned only after its job ran.
    loop.post([&] {
      order.push_back(3);
      loop.quit();
    });
  });
  loop.run();
  worker.join();
  EXPECT_TRUE(on_main);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // On the loop's own thread a request runs at once.
  bool inline_ran = false;
  EXPECT_TRUE(loop.run_on_main([&] { inline_ran = true; }));
  EXPECT_TRUE(inline_ran);
}

TEST(MainLoop, StoppedLoopReleasesWaitersAndDropsTheirJobs) {
  MainLoop loop;
  std::atomic<bool> ran{false};
  std::atomic<bool> answered{true};
  std::thread worker([&] { answered = loop.run_on_main([&] { ran = true; }); });
  loop.stop();  // the loop never ran: the waiting caller must come back
  worker.join();
  EXPECT_FALSE(answered);
  EXPECT_FALSE(loop.post([&] { ran = true; }));
  drain_context();  // a job left queued by the released caller must not run now
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pelu::shell::gtk
