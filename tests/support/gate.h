// A gate that holds calls until the test lets them go, so that a test can
// wait until every call it started is held and then assert on what happens
// meanwhile, with no timing in the assertion.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace pelu::testing {

// Calls to pass() wait while the gate is shut.
class Gate {
 public:
  void shut() {
    std::lock_guard lock(mutex_);
    shut_ = true;
  }
  void open() {
    std::lock_guard lock(mutex_);
    shut_ = false;
    changed_.notify_all();
  }
  // Waits while the gate is shut; at most 300 s, so that a test that fails
  // before it opens the gate still ends.
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(300), [&] { return !shut_; });
    --waiting_;
  }
  // Whether `count` calls are held, within a generous bound.
  bool wait_for_held(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
  }
  // The calls held now.
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shut_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace pelu::testing
