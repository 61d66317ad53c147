// The application object's users off the event loop: the window policy's
// delayed focus checks and the tasks it posts, the asynchronous commands, the
// tray's and the shortcuts' tasks, the selection grab. Each one holds the
// application's gate while it uses the application; once the event loop has
// ended, the run routine closes the gate (later holds are refused, and the
// work then leaves the application alone) and waits for the holds given, so
// that the application is never torn down under a thread that still uses it.
//
// Work that outlives the event handler that started it takes the gate with
// `app_use_of` while the application is certainly alive (on the event loop,
// or inside a hold) and keeps the shared gate, never a bare reference, until
// it has its hold. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/shell.h"

namespace pelu {

class AppUse {
 public:
  // Holds the gate while it lives; an empty hold once the gate has closed.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class AppUse;
    explicit Hold(AppUse* gate) : gate_(gate) {}
    AppUse* gate_ = nullptr;
  };

  // A hold, or an empty one once the gate has closed. The caller keeps the
  // gate alive (by its shared pointer) for as long as the hold lives.
  Hold hold();
  // Refuses every later hold, then waits until the holds given are released,
  // at most `limit`. True when none is left.
  bool close_and_wait(std::chrono::milliseconds limit);
  bool closed() const;

 private:
  void release();
  mutable std::mutex mutex_;
  std::condition_variable released_;
  int holds_ = 0;
  bool closed_ = false;
};

// The gate of `app`, made on first use (managed state).
std::shared_ptr<AppUse> app_use_of(shell::App& app);

// Wraps `task` for another thread: it runs inside a hold of the gate of
// `app`, and does nothing once the gate has closed. Call it while `app` is
// certainly alive.
std::function<void()> while_app_runs(shell::App& app, std::function<void()> task);

// Runs `task` on the worker pool the same way.
void post_while_app_runs(shell::App& app, std::function<void()> task);

}  // namespace pelu
