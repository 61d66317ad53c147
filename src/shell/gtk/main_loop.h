// The desktop shell's event loop: jobs queued from any thread onto the GLib
// main context of the main thread, and requests that wait for their job. A
// request made on the main thread runs at once; once the loop has stopped,
// queued requests are dropped and their callers return. Used by every part
// of the desktop backend.
#pragma once

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace pelu::shell::gtk {

class MainLoop {
 public:
  MainLoop();  // on the main thread
  ~MainLoop();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Queues `job`; false once the loop has stopped.
  bool post(std::function<void()> job);
  // Runs `job` on the main thread and waits; false when it could not run.
  bool run_on_main(const std::function<void()>& job);

  // Runs until quit(); returns on the main thread.
  void run();
  void quit();
  // Called after run() returned: wakes every waiting caller.
  void stop();
  bool stopped() const { return stopped_.load(); }

 private:
  struct Call;
  static gboolean run_call(gpointer data);
  std::thread::id main_thread_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable done_;
};

}  // namespace pelu::shell::gtk
