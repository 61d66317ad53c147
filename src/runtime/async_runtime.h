// The async runtime: one worker pool for commands and spawned tasks, a
// separate blocking pool for long or blocking work (OCR, image encoding,
// waits), and steady timers. One instance serves the whole process; it starts
// on first use and its threads live until the process ends.
//
// Nothing thrown inside a task leaves it: a task that throws is reported on
// standard error as "[runtime] task failed: ..." and its future carries the
// exception to whoever waits on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

namespace asio {
class thread_pool;
}

namespace pelu::async_runtime {

// Number of threads in each pool.
std::size_t worker_count();
std::size_t blocking_count();

// Runs `task` on the worker pool.
void post(std::function<void()> task);
// Runs `task` on the blocking pool.
void post_blocking(std::function<void()> task);

// Runs `fn` on the worker pool; the future holds its result.
template <class F>
auto spawn(F fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto future = task->get_future();
  post([task] { (*task)(); });
  return future;
}

// Runs `fn` on the blocking pool; the future holds its result.
template <class F>
auto spawn_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto future = task->get_future();
  post_blocking([task] { (*task)(); });
  return future;
}

// Runs `task` on the worker pool once `delay` has passed.
void post_after(std::chrono::milliseconds delay, std::function<void()> task);

// A call that runs once, `delay` after the last `schedule()`; a new schedule
// before then pushes it back. Used for debounced saves. `flush()` runs a
// pending call at once on the calling thread. Thread-safe.
class DebouncedCall {
 public:
  DebouncedCall(std::chrono::milliseconds delay, std::function<void()> call);
  ~DebouncedCall();
  DebouncedCall(const DebouncedCall&) = delete;
  DebouncedCall& operator=(const DebouncedCall&) = delete;

  void schedule();
  // Runs the pending call now, if any; returns whether it ran.
  bool flush();
  bool pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pelu::async_runtime
