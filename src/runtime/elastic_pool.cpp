#include "runtime/elastic_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace pelu::async_runtime {

struct ElasticPool::State {
  std::string name;
  ElasticPoolLimits limits;

  mutable std::mutex mutex;
  std::condition_variable work;   // a task was queued, or the pool stops
  std::condition_variable ended;  // a thread ended
  std::deque<std::function<void()>> tasks;
  std::size_t threads = 0;
  std::size_t starting = 0;  // counted, not yet looking for work
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

using State = ElasticPool::State;

void run_thread(const std::shared_ptr<State>& state) {
  pthread_setname_np(pthread_self(), state->name.c_str());
  std::unique_lock lock(state->mutex);
  --state->starting;
  for (;;) {
    if (state->tasks.empty()) {
      if (state->stopping) break;
      ++state->idle;
      const bool woken = state->work.wait_for(lock, state->limits.idle_time,
                                              [&] { return !state->tasks.empty() || state->stopping; });
      --state->idle;
      if (!woken && state->threads > state->limits.base) break;
      continue;
    }
    auto task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
  --state->threads;
  state->ended.notify_all();
}

// Starts one thread that the caller has already counted; uncounts it when
// the system gives none.
void start_thread(const std::shared_ptr<State>& state) {
  try {
    std::thread([state] { run_thread(state); }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "[runtime] no new %s thread: %s\n", state->name.c_str(), e.what());
    std::lock_guard lock(state->mutex);
    --state->threads;
    --state->starting;
    state->ended.notify_all();
  }
}

}  // namespace

ElasticPool::ElasticPool(std::string name, ElasticPoolLimits limits) : state_(std::make_shared<State>()) {
  if (name.size() > 15) name.resize(15);
  if (limits.most < 1) limits.most = 1;
  if (limits.base > limits.most) limits.base = limits.most;
  state_->name = std::move(name);
  state_->limits = limits;
  state_->threads = limits.base;
  state_->starting = limits.base;
  for (std::size_t i = 0; i < limits.base; ++i) start_thread(state_);
}

ElasticPool::~ElasticPool() {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  dropped.swap(state_->tasks);
  state_->work.notify_all();
  state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

void ElasticPool::post(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return;
  state_->tasks.push_back(std::move(task));
  // Each idle or starting thread takes one queued task; a task beyond them
  // gets a thread of its own.
  if (state_->tasks.size() <= state_->idle + state_->starting) {
    state_->work.notify_one();
    return;
  }
  if (state_->threads >= state_->limits.most) return;  // the next thread that is free takes it
  ++state_->threads;
  ++state_->starting;
  lock.unlock();
  start_thread(state_);
}

std::size_t ElasticPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t ElasticPool::idle_threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

}  // namespace pelu::async_runtime
