// The async runtime: one worker pool for commands and spawned tasks, a
// separate blocking pool for long or blocking work (OCR, image encoding,
// waits), and steady timers. One instance serves the whole process; it starts
// on first use and its threads live until the process ends.
//
// Tasks run any number at once: a task posted while every thread of its pool
// is busy gets a thread of its own, so a task that waits (a request, a
// recognition, a pause) holds up no other. Each pool keeps its base count of
// threads; the extra ones end once they have found no work for a few seconds.
//
// Nothing thrown inside a task leaves it: a task that throws is reported on
// standard error as "[runtime] task failed: ..." and its future carries the
// exception to whoever waits on it.
//
// `spawn_blocking_job` numbers each job it hands to the blocking pool; its
// `join()` turns a job that ended without a result into the pool's join-error
// text ("task {} was cancelled", "task {} panicked with message {}", "task {}
// panicked"), so that callers treat it like any other error text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.h"

namespace pelu::async_runtime {

// The base number of threads of each pool.
std::size_t worker_count();
std::size_t blocking_count();
// The number of threads each pool has now (the base count, or more during a
// burst).
std::size_t worker_threads();
std::size_t blocking_threads();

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

// True on a thread of the blocking pool.
bool on_blocking_thread();

// The join-error texts of a job numbered `id`. A panic message is written in
// its debug form (logging::debug_form: quoted, with escapes).
std::string join_error_cancelled(std::uint64_t id);
std::string join_error_panicked(std::uint64_t id, std::optional<std::string_view> message);

// The number of the next blocking job (1, 2, ...; one counter per process).
std::uint64_t next_blocking_job_id();

// A numbered job on the blocking pool. `join()` waits for its end and gives
// its result, or the join-error text: a job that threw a std::exception
// "panicked with message" its what(), one that threw anything else "panicked",
// and one dropped before it ran "was cancelled". A job whose handle is
// dropped still runs to its end; its result is discarded.
template <class R>
class BlockingJob {
 public:
  BlockingJob(std::uint64_t id, std::future<R> future) : id_(id), future_(std::move(future)) {}

  std::uint64_t id() const { return id_; }

  Result<R> join() {
    try {
      if constexpr (std::is_void_v<R>) {
        future_.get();
        return {};
      } else {
        return future_.get();
      }
    } catch (const std::future_error&) {
      return Err{join_error_cancelled(id_)};
    } catch (const std::exception& e) {
      return Err{join_error_panicked(id_, std::string_view(e.what()))};
    } catch (...) {
      return Err{join_error_panicked(id_, std::nullopt)};
    }
  }

 private:
  std::uint64_t id_;
  std::future<R> future_;
};

template <class F>
auto spawn_blocking_job(F fn) -> BlockingJob<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto future = task->get_future();
  std::uint64_t id = next_blocking_job_id();
  post_blocking([task] { (*task)(); });
  return BlockingJob<R>(id, std::move(future));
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
  // The same with `delay` in place of the one given at construction.
  void schedule(std::chrono::milliseconds delay);
  // Runs the pending call now, if any; returns whether it ran.
  bool flush();
  bool pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pelu::async_runtime
