// Fakes of the application core's platform seams: start-with-the-system
// entries, the autostart manager, the clipboard listener and a web view, plus
// a headless shell with the configured main window.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "platform/clipboard_listener.h"
#include "platform/startup_entries.h"
#include "shell/headless/headless.h"

namespace pelu::testing {

// Launch entries by name with their command text; records every operation.
class FakeStartupEntries : public platform::StartupEntries {
 public:
  bool can_open = true;
  std::map<std::string, std::string> launch;
  std::map<std::string, bool> approval;
  std::map<std::string, bool> menu_links;
  std::vector<std::string> operations;

  bool open() override {
    operations.push_back("open");
    return can_open;
  }
  std::optional<std::string> read_launch_entry(const std::string& name) override {
    operations.push_back("read " + name);
    auto found = launch.find(name);
    if (found == launch.end()) return std::nullopt;
    return found->second;
  }
  bool delete_launch_entry(const std::string& name) override {
    operations.push_back("delete launch " + name);
    return launch.erase(name) > 0;
  }
  bool delete_approval_entry(const std::string& name) override {
    operations.push_back("delete approval " + name);
    return approval.erase(name) > 0;
  }
  bool delete_menu_link(const std::string& name) override {
    operations.push_back("delete menu link " + name);
    return menu_links.erase(name) > 0;
  }
};

// An autostart manager whose enable writes the "Pelu" launch entry of
// `entries` (as the real plug-in would) unless told to fail.
class FakeAutostart : public shell::Autostart {
 public:
  explicit FakeAutostart(FakeStartupEntries& entries, std::string command = "/opt/pelu/pelu --minimized")
      : entries_(entries), command_(std::move(command)) {}
  std::optional<std::string> failure;
  int enable_calls = 0;

  Status enable() override {
    ++enable_calls;
    entries_.operations.push_back("enable");
    if (failure) return Err{*failure};
    entries_.launch["Pelu"] = command_;
    return {};
  }
  Status disable() override { return {}; }
  Result<bool> is_enabled() override { return entries_.launch.count("Pelu") > 0; }

 private:
  FakeStartupEntries& entries_;
  std::string command_;
};

// A clipboard listener that delivers the changes a test announces, and
// ends when the test closes it.
class ScriptedClipboardListener : public platform::ClipboardListener {
 public:
  struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> open_error;
    int pending = 0;
    int waits = 0;  // wait_for_change calls so far
    bool closed = false;

    void change() {
      {
        std::lock_guard lock(mutex);
        ++pending;
      }
      changed.notify_all();
    }
    void close() {
      {
        std::lock_guard lock(mutex);
        closed = true;
      }
      changed.notify_all();
    }
    // Waits until the listener is blocked waiting again with nothing pending.
    void wait_idle(int waits_at_least) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return closed || (pending == 0 && waits >= waits_at_least); });
    }
  };

  explicit ScriptedClipboardListener(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  Status open() override {
    std::lock_guard lock(script_->mutex);
    if (script_->open_error) return Err{*script_->open_error};
    return {};
  }
  bool wait_for_change() override {
    std::unique_lock lock(script_->mutex);
    ++script_->waits;
    script_->changed.notify_all();
    script_->changed.wait(lock, [&] { return script_->closed || script_->pending > 0; });
    if (script_->pending == 0) return false;
    --script_->pending;
    return true;
  }

 private:
  std::shared_ptr<Script> script_;
};

// A web view that records reloads and can be told to fail them.
class FakeWebView : public shell::WebView {
 public:
  int reloads = 0;
  std::optional<std::string> reload_failure;
  std::vector<std::function<void(shell::WebViewFailureKind)>> handlers;

  Status on_process_failed(std::function<void(shell::WebViewFailureKind)> handler) override {
    handlers.push_back(std::move(handler));
    return {};
  }
  Status reload() override {
    if (reload_failure) return Err{*reload_failure};
    ++reloads;
    return {};
  }
};

// A headless shell with the program's configuration (window "main" hidden and
// always on top) and the given builder and options.
inline std::unique_ptr<shell::headless::HeadlessShell> core_shell(shell::Builder builder = {},
                                                                  shell::headless::Options options = {},
                                                                  bool with_main = true) {
  auto context = app::build_app_context();
  shell::AppContext ctx = context.ok() ? context.value() : shell::AppContext{};
  if (!with_main) ctx.windows.clear();
  return shell::headless::build(std::move(builder), std::move(ctx), std::move(options));
}

}  // namespace pelu::testing
