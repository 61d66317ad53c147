// A thread pool that grows when its work waits: a task posted while no thread
// is idle gets a thread of its own (up to `most`), so a task that blocks for
// a long time (a request, a recognition, a pause) never holds up the next
// one. A thread beyond the `base` count that finds no work for `idle_time`
// ends, so the pool shrinks back after a burst.
//
// Threads are detached: nobody ever joins a thread that is blocked in a
// task. The destructor stops the pool, drops the tasks that have not started
// and waits for the running ones to end; pools that live as long as the
// process are simply never destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace pelu::async_runtime {

struct ElasticPoolLimits {
  std::size_t base = 2;                            // threads kept for the pool's life
  std::size_t most = 512;                          // never more at once
  std::chrono::milliseconds idle_time{5000};       // a spare thread's wait for work
};

class ElasticPool {
 public:
  // `name` names the threads (at most 15 characters are kept).
  ElasticPool(std::string name, ElasticPoolLimits limits);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Queues `task`; it runs on an idle thread, or on a new one when none is
  // idle and the pool is below its most. A task must not throw.
  void post(std::function<void()> task);

  // Threads alive now, and those of them waiting for work.
  std::size_t threads() const;
  std::size_t idle_threads() const;

  struct State;  // shared by the pool and its threads

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pelu::async_runtime
