/*
 * Hands work from any thread to the thread that made the MainLoop, as GLib sources that
 * g_main_loop_run dispatches. post() queues a Call and leaves; run_on_main() queues one too, then
 * sleeps on done_ until run_call marks it done or stop() ends the wait. Caller and source share
 * the Call, since either may let go of it first. The flags that settle whether a late job may
 * still run change under mutex_.
 */
#include "shell/gtk/main_loop.h"

#include <cstdio>
#include <exception>
#include <memory>

namespace pelu::shell::gtk {

struct MainLoop::Call {
  MainLoop* loop;
  std::function<void()> job;
  // For waiting requests: guarded by loop->mutex_.
  bool waited = false, running = false, done = false, abandoned = false;
};

MainLoop::MainLoop() : main_thread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {}

MainLoop::~MainLoop() { g_main_loop_unref(loop_); }

gboolean MainLoop::run_call(gpointer data) {
  std::shared_ptr<Call> call = *static_cast<std::shared_ptr<Call>*>(data);
  MainLoop& loop = *call->loop;
  if (call->waited) {
    std::lock_guard lock(loop.mutex_);
    if (call->abandoned) return G_SOURCE_REMOVE;
    call->running = true;
  }
  // An exception must not unwind through GLib's C frames. A waited job that throws is still marked
  // done, so run_on_main returns true for it.
  try {
    call->job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] event-loop job failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[shell] event-loop job failed\n");
  }
  if (call->waited) {
    {
      std::lock_guard lock(loop.mutex_);
      call->running = false;
      call->done = true;
    }
    loop.done_.notify_all();
  }
  return G_SOURCE_REMOVE;
}

bool MainLoop::post(std::function<void()> job) {
  if (stopped_) return false;
  auto call = new std::shared_ptr<Call>(std::make_shared<Call>());
  (*call)->loop = this;
  (*call)->job = std::move(job);
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainLoop::run_call, call,
                  [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
  return true;
}

bool MainLoop::run_on_main(const std::function<void()>& job) {
  if (on_main_thread()) {
    job();
    return true;
  }
  if (stopped_) return false;
  auto holder = new std::shared_ptr<Call>(std::make_shared<Call>());
  std::shared_ptr<Call> call = *holder;
  call->loop = this;
  call->waited = true;
  call->job = [&job] { job(); };
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainLoop::run_call, holder,
                  [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return call->done || (stopped_ && !call->running); });
  // The job refers to the caller's stack, so a caller that leaves early marks the call under the
  // lock and run_call then skips it.
  if (!call->done) call->abandoned = true;
  return call->done;
}

void MainLoop::run() { g_main_loop_run(loop_); }

void MainLoop::quit() { g_main_loop_quit(loop_); }

void MainLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  done_.notify_all();
}

}  // namespace pelu::shell::gtk
