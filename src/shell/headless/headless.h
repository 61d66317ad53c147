// The headless shell backend: windows without a screen, a real event loop on
// the thread that runs it, and in-memory plug-ins. It records every window
// request and every event in order, so tests (and the program on a machine
// without a desktop) can use the same shell interface as the desktop backend.
//
// Tests start it with `start()` (the event loop then runs on a thread of its
// own), invoke commands as a page of a given label would, press shortcuts,
// click the tray and read the records.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "shell/shell.h"

namespace pelu::shell::headless {

// One recorded request or event: kind ("window.show", "event", "tray.create",
// ...), the window label it concerns ("" when none, "*" for all windows), and
// its details.
struct Record {
  std::string kind;
  std::string label;
  Json detail;
};

struct Answer {
  bool ok = false;
  Json value;
};

struct Options {
  Paths paths;
  std::vector<std::string> args;
  std::vector<Monitor> monitors = {Monitor{"headless-0", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0}};
  // Plug-ins this backend models; the others answer an error.
  bool with_clipboard = true;
  bool with_global_shortcuts = true;
  bool with_opener = true;
  bool with_dialogs = true;
  bool with_autostart = true;
  bool fail_tray = false;  // makes create_tray fail, for tests of start-up
  // Refuses a request with the returned text: its kind ("window.create",
  // "window.show", "window.set_size", ..., "shortcut.register",
  // "shortcut.unregister_all") and the window label (for a shortcut its key
  // name, "KeyZ"). Refused requests are still recorded.
  std::function<std::optional<std::string>(const std::string& kind, const std::string& label)> refuse;
  // Builds the updater plug-in for the app (tests inject endpoints, key and
  // launcher); none: the updater answers that it is not available.
  std::function<std::unique_ptr<Updater>(App&)> updater;
};

class HeadlessShell;

std::unique_ptr<HeadlessShell> build(Builder builder, AppContext context, Options options);

class HeadlessShell : public Runner {
 public:
  ~HeadlessShell() override;

  App& app() override;
  // Runs setup, then the event loop on the calling thread until exit().
  int run() override;

  // For tests: runs the event loop on a thread of its own, runs setup there
  // and returns its outcome.
  Status start();
  // Waits until every job queued to the event loop so far has run.
  void drain();
  // Ends the loop started by start() (also done by the destructor).
  void stop();
  std::optional<int> exit_code() const;

  // Invokes a command as the page of window `label` would.
  std::future<Answer> invoke(const std::string& label, const std::string& command, Json args = Json::object());
  // Invoke and wait for the answer (drains the loop).
  Answer invoke_and_wait(const std::string& label, const std::string& command, Json args = Json::object());

  // Window events, web-view failures, tray clicks and shortcut presses, as the platform would deliver them.
  // A Focused or ScaleFactorChanged event also sets the window's focus or scale factor.
  void send_window_event(const std::string& label, WindowEvent event);
  void fail_webview(const std::string& label, WebViewFailureKind kind);
  void click_tray_item(const std::string& item_id);
  void click_tray(TrayClick click);
  bool press_shortcut(const Accelerator& accelerator);
  void second_instance(const std::vector<std::string>& args, const std::string& cwd);

  std::vector<Record> records() const;
  std::vector<Record> records_of(const std::string& kind) const;
  void clear_records();
  // Events that reached the page of `label`, in order: {"event", "payload"}.
  std::vector<Json> page_events(const std::string& label) const;
  std::optional<TrayConfig> tray() const;

  // In-memory plug-in state.
  void set_clipboard_text(std::optional<std::string> text);  // nullopt: reading fails
  void set_confirm_answer(bool answer);

  struct Impl;

 private:
  friend std::unique_ptr<HeadlessShell> build(Builder, AppContext, Options);
  HeadlessShell() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelu::shell::headless
