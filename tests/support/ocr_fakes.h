// Fakes for the OCR service's lifecycle and loader hooks: a wall clock the
// test sets, a sleep that returns only when the test lets it, a thread starter
// that counts live threads, and a loader whose stages count their calls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/ocr/engine_slot.h"
#include "support/eventually.h"

namespace pelu::ocr::testing {

using pelu::testing::eventually;

struct FakeLifecycle {
  std::atomic<std::uint64_t> now_ms{1'000'000};
  std::atomic<bool> before_1970{false};
  std::atomic<int> clock_reads{0};
  std::atomic<double> load{0.0};
  std::function<void()> on_commit_read;  // runs inside the watcher's memory test

  std::mutex mutex;
  std::condition_variable changed;
  int sleeps_entered = 0;
  int sleeps_allowed = 0;
  bool frozen = false;  // after the test: sleeps never return

  std::atomic<int> threads_started{0};
  std::atomic<int> threads_live{0};
  std::atomic<bool> refuse_threads{false};
  std::vector<std::string> thread_names;  // guarded by mutex
  std::atomic<int> unloads{0};

  void sleep() {
    std::unique_lock lock(mutex);
    const int ticket = ++sleeps_entered;
    changed.notify_all();
    changed.wait(lock, [&] { return !frozen && sleeps_allowed >= ticket; });
  }
  // Lets the next sleep return.
  void wake() {
    std::lock_guard lock(mutex);
    ++sleeps_allowed;
    changed.notify_all();
  }
  bool wait_for_sleeps(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return sleeps_entered >= count; });
  }
  void freeze() {
    std::lock_guard lock(mutex);
    frozen = true;
  }
};

// Installs hooks that use `fake` (kept alive by the hooks themselves, so a
// watcher left asleep after a test never touches freed memory).
inline void install_lifecycle(const std::shared_ptr<FakeLifecycle>& fake, bool run_threads = true) {
  OcrLifecycleHooks hooks;
  hooks.wall_clock_ms = [fake]() -> std::optional<std::uint64_t> {
    ++fake->clock_reads;
    if (fake->before_1970) return std::nullopt;
    return fake->now_ms.load();
  };
  hooks.sleep = [fake](std::chrono::milliseconds) { fake->sleep(); };
  hooks.commit_load = [fake] {
    if (fake->on_commit_read) fake->on_commit_read();
    return fake->load.load();
  };
  hooks.start_thread = [fake, run_threads](const char* name, std::function<void()> body) {
    if (fake->refuse_threads) return false;
    {
      std::lock_guard lock(fake->mutex);
      fake->thread_names.push_back(name);
    }
    ++fake->threads_started;
    if (!run_threads) return true;
    ++fake->threads_live;
    std::thread([fake, body = std::move(body)] {
      body();
      --fake->threads_live;
    }).detach();
    return true;
  };
  hooks.after_unload = [fake] { ++fake->unloads; };
  set_lifecycle_hooks(std::move(hooks));
}

}  // namespace pelu::ocr::testing
