/*
 * Queues work on two elastic pools and lets delays wait on one asio timer thread, each created on
 * first use. An expired timer only posts its task to the workers, so a slow task holds up no other
 * timer. The pools require tasks that do not throw, hence run_guarded around each one. A debounced
 * call is claimed under its mutex either by its timer's task or by flush(), so one schedule runs
 * it at most once.
 */
#include "runtime/async_runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <thread>

#include "logging.h"
#include "runtime/elastic_pool.h"

namespace pelu::async_runtime {
namespace {

// hardware_concurrency() may return 0 when the count is unknown: 0 or 1 becomes 2, 8 stays 8.
std::size_t hardware_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

// Far above what the program ever has in flight; a bound against a runaway.
constexpr std::size_t kMostThreads = 512;
// A thread beyond the base count that found no work for this long ends.
constexpr std::chrono::seconds kSpareThreadIdleTime{5};

// The pools are never destroyed: tasks may still run while static objects of
// the process are torn down at exit.
ElasticPool& workers() {
  static auto* pool = new ElasticPool("pelu-worker", {worker_count(), kMostThreads, kSpareThreadIdleTime});
  return *pool;
}

ElasticPool& blocking() {
  static auto* pool = new ElasticPool("pelu-blocking", {blocking_count(), kMostThreads, kSpareThreadIdleTime});
  return *pool;
}

// The timers wait on one thread of their own; what they start runs on the
// worker pool.
asio::io_context& timers() {
  static auto* context = [] {
    auto* made = new asio::io_context(1);
    std::thread([made] {
      pthread_setname_np(pthread_self(), "pelu-timers");
      // Without the guard run() would return once no timer waits; the thread would end and later
      // timers would not fire.
      auto guard = asio::make_work_guard(*made);
      made->run();
    }).detach();
    return made;
  }();
  return *context;
}

// Set before each blocking task and not cleared, since a thread belongs to one pool for its whole
// life.
thread_local bool blocking_thread = false;
std::atomic<std::uint64_t> blocking_jobs{0};

void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[runtime] task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[runtime] task failed: unknown exception\n");
  }
}

}  // namespace

std::size_t worker_count() { return hardware_threads(); }
std::size_t blocking_count() { return std::max<std::size_t>(4, hardware_threads()); }

std::size_t worker_threads() { return workers().threads(); }
std::size_t blocking_threads() { return blocking().threads(); }

void post(std::function<void()> task) {
  workers().post([task = std::move(task)] { run_guarded(task); });
}

void post_blocking(std::function<void()> task) {
  blocking().post([task = std::move(task)] {
    blocking_thread = true;
    run_guarded(task);
  });
}

bool on_blocking_thread() { return blocking_thread; }

// fetch_add gives the old value, so the first job gets 1.
std::uint64_t next_blocking_job_id() { return blocking_jobs.fetch_add(1) + 1; }

std::string join_error_cancelled(std::uint64_t id) { return fmt::format("task {} was cancelled", id); }

std::string join_error_panicked(std::uint64_t id, std::optional<std::string_view> message) {
  if (!message) return fmt::format("task {} panicked", id);
  return fmt::format("task {} panicked with message {}", id, logging::debug_form(std::string(*message)));
}

void post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(timers(), delay);
  // The captured pointer keeps the timer alive; destroying the timer would cancel the wait and
  // drop the task.
  timer->async_wait([timer, task = std::move(task)](const std::error_code& error) mutable {
    if (!error) post(std::move(task));
  });
}

// Shared so that a run under way can outlive the handle. `mutex` guards the schedule and
// `run_mutex` the call, so schedule() and pending() do not wait for a slow call.
struct DebouncedCall::State {
  std::chrono::milliseconds delay;
  std::function<void()> call;
  mutable std::mutex mutex;
  std::unique_ptr<asio::steady_timer> timer;
  std::uint64_t generation = 0;  // the schedule the timer stands for
  bool is_pending = false;
  std::mutex run_mutex;  // one run of the call at a time
};

DebouncedCall::DebouncedCall(std::chrono::milliseconds delay, std::function<void()> call)
    : state_(std::make_shared<State>()) {
  state_->delay = delay;
  state_->call = std::move(call);
  state_->timer = std::make_unique<asio::steady_timer>(timers());
}

// Drops a pending call without running it; use flush() first if it must happen. A run already
// under way is not waited for, so what the call captures must outlive it.
DebouncedCall::~DebouncedCall() {
  std::lock_guard lock(state_->mutex);
  state_->is_pending = false;
  state_->timer->cancel();
}

void DebouncedCall::schedule() { schedule(state_->delay); }

void DebouncedCall::schedule(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  std::uint64_t generation = ++state_->generation;
  state_->is_pending = true;
  // Moving the expiry cancels the earlier wait: with a 500 ms delay, schedules at 0 and 300 ms
  // give one run at about 800 ms.
  state_->timer->expires_after(delay);
  std::weak_ptr<State> weak = state_;
  state_->timer->async_wait([weak, generation](const std::error_code& error) {
    if (error) return;
    post([weak, generation] {
      auto state = weak.lock();
      if (!state) return;
      {
        std::lock_guard lock(state->mutex);
        // Cancelling cannot recall a handler already queued, so a stale run stops here: generation
        // 1 no longer matches after a second schedule().
        if (!state->is_pending || state->generation != generation) return;
        state->is_pending = false;
      }
      std::lock_guard run(state->run_mutex);
      run_guarded(state->call);
    });
  });
}

bool DebouncedCall::flush() {
  {
    std::lock_guard lock(state_->mutex);
    // Also false when the timer's task has claimed the call but is still running it; flush() does
    // not wait for that run.
    if (!state_->is_pending) return false;
    state_->is_pending = false;
    state_->timer->cancel();
  }
  std::lock_guard run(state_->run_mutex);
  run_guarded(state_->call);
  return true;
}

bool DebouncedCall::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->is_pending;
}

}  // namespace pelu::async_runtime
