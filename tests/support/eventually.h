// Waiting on state, not on time: tests poll what they wait for with a
// generous bound, so that a loaded machine only makes them slower.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace pelu::testing {

// Polls `done` until it holds or `limit` has passed; returns whether it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace pelu::testing
