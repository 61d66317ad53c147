/*
 * Runs an application without a screen: windows, clipboard, dialogs and the like are plain values
 * in memory, and what the program asks of them is kept as records. build() fills the shared Impl
 * and queues the configured windows; run() or start() then queues setup behind them and works
 * through the queue. Window requests and queries go through run_on_main() to the loop thread,
 * where options.refuse can turn them down. Methods such as click_tray() and send_window_event()
 * post a job and drain() the queue, so they need a loop running on another thread.
 */
#include "shell/headless/headless.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "shell/invoke.h"
#include "shell/window_table.h"

namespace pelu::shell::headless {
namespace {

// The event loop: a queue of jobs run one at a time on the loop thread.
class Loop {
 public:
  // Accepts a job even after quit(): one queued before the loop finds its queue empty is still
  // run, a later one stays in the queue. Use post_unless_quitting() where somebody waits for the
  // job.
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      ++posted_;
    }
    wake_.notify_all();
  }

  // Queues `job` unless the loop is ending; false when it was not queued.
  // One step, so that a job never lands after the loop has returned.
  bool post_unless_quitting(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      // Checked under the same lock as the push. run() holds that lock when it decides that it is
      // done, so a job accepted here is still seen by it and a waiting caller is not left behind.
      if (quit_) return false;
      jobs_.push_back(std::move(job));
      ++posted_;
    }
    wake_.notify_all();
    return true;
  }

  // Runs jobs until quit(); returns on the loop thread.
  void run() {
    thread_ = std::this_thread::get_id();
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
        // quit() alone does not end the loop: with two jobs still queued both run first, and so do
        // jobs they post. That is what frees threads waiting in run_on_main().
        if (jobs_.empty() && quit_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        // Runs without the lock, so the job can post, quit or ask quitting() without a deadlock.
        job();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] event-loop job failed: %s\n", e.what());
      }
      {
        std::lock_guard lock(mutex_);
        // Counted after a job that threw as well; otherwise drain() would wait for a number that
        // is not reached.
        ++done_;
      }
      idle_.notify_all();
    }
  }

  void quit() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
  }

  // Waits until every job posted before the call has run.
  void drain() {
    // On the loop thread the current job is not counted as done yet, so waiting for it would block
    // for good.
    if (on_loop()) return;
    std::unique_lock lock(mutex_);
    // Jobs run in order, so a count is enough: with 5 posted and 3 done it waits for 5, and a
    // sixth job posted meanwhile does not prolong the wait. Once quit() has been called the wait
    // can end earlier.
    std::uint64_t target = posted_;
    idle_.wait(lock, [&] { return done_ >= target || quit_; });
  }

  bool on_loop() const { return std::this_thread::get_id() == thread_; }
  bool quitting() const {
    std::lock_guard lock(mutex_);
    return quit_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> jobs_;
  // Totals since the start: posted_ minus done_ is what is queued or running.
  std::uint64_t posted_ = 0, done_ = 0;
  bool quit_ = false;
  // Atomic because on_loop() reads it without the mutex. Before run() it holds the id of no
  // thread, so on_loop() is false everywhere.
  std::atomic<std::thread::id> thread_{};
};

}  // namespace

class HeadlessWindow;
class HeadlessApp;

struct HeadlessShell::Impl {
  Builder builder;
  Options options;
  // Declared before the records its members write to, so plain destruction would end it after
  // them. ~HeadlessShell resets it first for that reason.
  std::unique_ptr<HeadlessApp> app;
  Loop loop;
  std::thread loop_thread;
  // Empty until exit(), restart() or a failed setup in run() sets it; run() returns 0 for an empty
  // one.
  std::optional<int> exit_code;

  // Guards records and page_events. record() takes it while a plug-in holds its own mutex, so code
  // holding this one must not call a plug-in.
  mutable std::mutex records_mutex;
  std::vector<Record> records;
  std::map<std::string, std::vector<Json>> page_events;

  std::optional<TrayConfig> tray;

  // The reason the options give for turning down this kind of call on this label, or nothing.
  // Without a refuse function nothing is turned down.
  std::optional<std::string> refused(const std::string& kind, const std::string& label) const {
    return options.refuse ? options.refuse(kind, label) : std::nullopt;
  }

  void record(std::string kind, std::string label, Json detail = Json::object()) {
    std::lock_guard lock(records_mutex);
    records.push_back({std::move(kind), std::move(label), std::move(detail)});
  }
};

// ---------------------------------------------------------------------------

class HeadlessWebView : public WebView {
 public:
  HeadlessWebView(HeadlessShell::Impl& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  Status on_process_failed(std::function<void(WebViewFailureKind)> handler) override {
    shell_.record("webview.on_process_failed", label_);
    handlers_.push_back(std::move(handler));
    return {};
  }
  Status reload() override {
    shell_.record("webview.reload", label_);
    return {};
  }
  void fail(WebViewFailureKind kind) {
    // Runs the handlers in the order they were registered. A handler must not register another
    // meanwhile, since that could move the vector being walked.
    for (auto& handler : handlers_) handler(kind);
  }

 private:
  HeadlessShell::Impl& shell_;
  std::string label_;
  std::vector<std::function<void(WebViewFailureKind)>> handlers_;
};

// A window made of plain fields. Changes go through request() and reads through query(), which run
// on the loop thread and block a caller on another thread until done; emit() and deliver() bypass
// both and work on the caller's thread.
class HeadlessWindow : public Window {
 public:
  HeadlessWindow(HeadlessShell::Impl& shell, HeadlessApp& app, WindowConfig config);

  const std::string& label() const override { return config_.label; }

  Status show() override {
    // Counted before the request, so a show that is refused or comes after the loop has ended
    // counts too.
    show_requests_.fetch_add(1);
    return request("window.show", [&] {
      visible_ = true;
      minimized_ = false;
    });
  }
  std::uint64_t show_requests() const override { return show_requests_.load(); }
  Status hide() override { return request("window.hide", [&] { visible_ = false; }); }
  Status set_focus() override { return request("window.set_focus", [&] { focused_ = true; }); }
  Status set_size(PhysicalSize size) override {
    return request("window.set_size", [&] { size_ = size; }, {{"width", size.width}, {"height", size.height}});
  }
  Status set_logical_size(LogicalSize size) override {
    return request("window.set_logical_size", [&] {
      // At a scale of 1.5, 800 by 600 becomes 1200 by 900; a fraction of a pixel is cut off.
      size_ = {static_cast<std::uint32_t>(size.width * scale_), static_cast<std::uint32_t>(size.height * scale_)};
    }, {{"width", size.width}, {"height", size.height}});
  }
  Status set_position(PhysicalPosition position) override {
    return request("window.set_position", [&] { position_ = position; }, {{"x", position.x}, {"y", position.y}});
  }
  Status set_always_on_top(bool on_top) override {
    return request("window.set_always_on_top", [&] { always_on_top_ = on_top; }, {{"value", on_top}});
  }
  Status start_dragging() override { return request("window.start_dragging", [] {}); }
  Status minimize() override { return request("window.minimize", [&] { minimized_ = true; }); }
  Status toggle_maximize() override { return request("window.toggle_maximize", [&] { maximized_ = !maximized_; }); }
  Status close() override;
  Status destroy() override;

  Result<bool> is_visible() override { return query<bool>("window.is_visible", [&] { return visible_; }); }
  Result<bool> is_focused() override { return query<bool>("window.is_focused", [&] { return focused_; }); }
  Result<bool> is_always_on_top() override {
    return query<bool>("window.is_always_on_top", [&] { return always_on_top_; });
  }
  Result<bool> is_minimized() override { return query<bool>("window.is_minimized", [&] { return minimized_; }); }
  Result<bool> is_maximized() override { return query<bool>("window.is_maximized", [&] { return maximized_; }); }
  Result<double> scale_factor() override { return query<double>("window.scale_factor", [&] { return scale_; }); }
  Result<PhysicalSize> inner_size() override { return query<PhysicalSize>("window.inner_size", [&] { return size_; }); }
  // No frame is modelled, so the outer size and position equal the inner ones.
  Result<PhysicalSize> outer_size() override { return query<PhysicalSize>("window.outer_size", [&] { return size_; }); }
  Result<PhysicalPosition> inner_position() override {
    return query<PhysicalPosition>("window.inner_position", [&] { return position_; });
  }
  Result<PhysicalPosition> outer_position() override {
    return query<PhysicalPosition>("window.outer_position", [&] { return position_; });
  }
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::string> title() override { return query<std::string>("window.title", [&] { return config_.title; }); }

  Status emit(const std::string& event, const Json& payload) override;
  Status with_webview(std::function<void(WebView&)> fn) override {
    return request("window.with_webview", [&] { fn(webview_); });
  }

  // Keeps what the page would have received, filed under the label and not the window: a new
  // window with an old label adds to the same list.
  void deliver(const std::string& event, const Json& payload) {
    std::lock_guard lock(shell_.records_mutex);
    shell_.page_events[config_.label].push_back(Json{{"event", event}, {"payload", payload}});
  }
  void set_focused_state(bool focused) { focused_ = focused; }
  // size_ stays as it is; the next set_logical_size() uses the new factor.
  void set_scale_state(double scale) { scale_ = scale; }
  HeadlessWebView& webview() { return webview_; }
  bool destroyed() const { return destroyed_; }

 private:
  template <class F>
  Status request(const char* kind, F&& change, Json detail = Json::object());
  template <class T, class F>
  Result<T> query(const char* kind, F&& read);

  HeadlessShell::Impl& shell_;
  HeadlessApp& app_;
  WindowConfig config_;
  // Declared after config_, because its constructor argument reads the label from there.
  HeadlessWebView webview_;
  // State, touched only on the event loop.
  bool visible_, focused_ = false, always_on_top_, minimized_ = false, maximized_, destroyed_ = false;
  std::atomic<std::uint64_t> show_requests_{0};  // any thread
  PhysicalSize size_;
  PhysicalPosition position_;
  double scale_ = 1.0;
};

// In-memory plug-ins.
class MemoryClipboard : public Clipboard {
 public:
  explicit MemoryClipboard(HeadlessShell::Impl& shell) : shell_(shell) {}
  Result<std::string> read_text() override {
    std::lock_guard lock(mutex_);
    shell_.record("clipboard.read_text", "");
    if (!text_) return Err{"The clipboard contents were not available in the requested format or the clipboard is empty."};
    return *text_;
  }
  Status write_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    shell_.record("clipboard.write_text", "", {{"text", text}});
    text_ = text;
    return {};
  }
  void set(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }

 private:
  HeadlessShell::Impl& shell_;
  std::mutex mutex_;
  std::optional<std::string> text_;
};

class MemoryShortcuts : public GlobalShortcuts {
 public:
  explicit MemoryShortcuts(HeadlessShell::Impl& shell) : shell_(shell) {}
  using Handler = std::function<void(const Accelerator&, ShortcutState)>;
  Status register_shortcut(const Accelerator& a, Handler handler) override {
    std::lock_guard lock(mutex_);
    shell_.record("shortcut.register", "", {{"modifiers", a.modifiers}, {"key", a.key}});
    // The record is already made, so a refused or doubled registration shows up in the records
    // too.
    if (auto refusal = shell_.refused("shortcut.register", a.key)) return Err{*refusal};
    if (handlers_.count(a)) return Err{fmt::format("HotKey already registered: {}", a.key)};
    handlers_[a] = std::move(handler);
    return {};
  }
  Status unregister(const Accelerator& a) override {
    std::lock_guard lock(mutex_);
    shell_.record("shortcut.unregister", "", {{"modifiers", a.modifiers}, {"key", a.key}});
    handlers_.erase(a);
    return {};
  }
  Status unregister_all() override {
    std::lock_guard lock(mutex_);
    shell_.record("shortcut.unregister_all", "");
    if (auto refusal = shell_.refused("shortcut.unregister_all", "")) return Err{*refusal};
    handlers_.clear();
    return {};
  }
  bool is_registered(const Accelerator& a) override {
    std::lock_guard lock(mutex_);
    return handlers_.count(a) > 0;
  }
  // Returns a copy, so the handler runs without the mutex and can register or unregister shortcuts
  // itself.
  std::optional<Handler> handler(const Accelerator& a) {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(a);
    if (found == handlers_.end()) return std::nullopt;
    return found->second;
  }

 private:
  HeadlessShell::Impl& shell_;
  std::mutex mutex_;
  std::map<Accelerator, Handler> handlers_;
};

class RecordingOpener : public Opener {
 public:
  explicit RecordingOpener(HeadlessShell::Impl& shell) : shell_(shell) {}
  Status open_url(const std::string& url) override {
    shell_.record("opener.open_url", "", {{"url", url}});
    return {};
  }

 private:
  HeadlessShell::Impl& shell_;
};

class RecordingDialogs : public Dialogs {
 public:
  explicit RecordingDialogs(HeadlessShell::Impl& shell) : shell_(shell) {}
  void message(const std::string& title, const std::string& text, std::function<void(Status)> done) override {
    shell_.record("dialog.message", "", {{"title", title}, {"message", text}});
    // Answers at once on the calling thread, so `done` runs before message() returns.
    done(Status{});
  }
  void confirm(const std::string& title, const std::string& text,
               std::function<void(Result<bool>)> done) override {
    shell_.record("dialog.confirm", "", {{"title", title}, {"message", text}});
    done(answer_.load());
  }
  // The callback goes unused: no notice is shown, and the call returns at once.
  Status notice(const std::string& title, const std::string& text, std::function<bool()>) override {
    shell_.record("dialog.notice", "", {{"title", title}, {"message", text}});
    return {};
  }
  std::atomic<bool> answer_{true};

 private:
  HeadlessShell::Impl& shell_;
};

class MemoryAutostart : public Autostart {
 public:
  explicit MemoryAutostart(HeadlessShell::Impl& shell, std::vector<std::string> args)
      : shell_(shell), args_(std::move(args)) {}
  Status enable() override {
    shell_.record("autostart.enable", "", {{"args", args_}});
    enabled_ = true;
    return {};
  }
  Status disable() override {
    shell_.record("autostart.disable", "");
    enabled_ = false;
    return {};
  }
  Result<bool> is_enabled() override { return enabled_.load(); }

 private:
  HeadlessShell::Impl& shell_;
  std::vector<std::string> args_;
  std::atomic<bool> enabled_{false};
};

// ---------------------------------------------------------------------------

class HeadlessApp : public App {
 public:
  HeadlessApp(HeadlessShell::Impl& shell, AppContext context)
      : shell_(shell), context_(std::move(context)), clipboard_(shell), shortcuts_(shell), opener_(shell),
        dialogs_(shell), autostart_(shell, shell.builder.autostart_args) {}

  const AppContext& context() const override { return context_; }
  const Paths& paths() const override { return shell_.options.paths; }
  const std::vector<std::string>& args() const override { return shell_.options.args; }

  WindowPtr get_window(const std::string& label) override { return windows_.get(label); }
  std::vector<WindowPtr> windows() override { return windows_.all(); }
  Result<WindowPtr> create_window(const WindowConfig& config) override {
    // Stays the answer if run_on_main() drops the job because the loop is ending.
    Result<WindowPtr> result = Err{"event loop stopped"};
    run_on_main([&] {
      shell_.record("window.create", config.label,
                    {{"url", config.url}, {"visible", config.visible}, {"alwaysOnTop", config.always_on_top}});
      if (auto refusal = shell_.refused("window.create", config.label)) {
        result = Err{*refusal};
        return;
      }
      auto window = std::make_shared<HeadlessWindow>(shell_, *this, config);
      // The window enters the table before the result is handed out, so get_window() can find it
      // once create_window() returns. If the table turns it down, the new window is dropped.
      if (auto added = windows_.add(config.label, window); !added.ok()) {
        result = Err{added.error()};
        return;
      }
      result = WindowPtr(window);
    });
    return result;
  }
  void remove_window(const std::string& label) { windows_.remove(label); }

  Result<std::optional<Monitor>> monitor_from_point(double x, double y) override {
    for (const auto& m : shell_.options.monitors) {
      const auto& a = m.area;
      // The right and bottom edges are exclusive: of two monitors 1920 wide side by side from 0, x
      // = 1920 belongs to the second.
      if (x >= a.position.x && y >= a.position.y && x < a.position.x + double(a.size.width) &&
          y < a.position.y + double(a.size.height)) {
        return std::optional<Monitor>(m);
      }
    }
    return std::optional<Monitor>();
  }
  Result<std::vector<Monitor>> available_monitors() override { return shell_.options.monitors; }
  Result<std::optional<Monitor>> primary_monitor() override {
    if (shell_.options.monitors.empty()) return std::optional<Monitor>();
    return std::optional<Monitor>(shell_.options.monitors.front());
  }

  Status emit(const std::string& event, const Json& payload) override {
    shell_.record("event", "*", {{"event", event}, {"payload", payload}});
    // The cast holds because create_window() is the one place that fills windows_, and it does so
    // with HeadlessWindow objects. This runs on the caller's thread; deliver() takes the lock it
    // needs.
    for (auto& window : windows()) static_cast<HeadlessWindow&>(*window).deliver(event, payload);
    return {};
  }
  // Recorded like emit, with the text as it was written in "payload_json".
  Status emit_json(const std::string& event, const std::string& payload_json) override {
    Json payload = parse_json_or_discarded(payload_json);
    // Returns before the record, so text that does not parse leaves no trace.
    if (payload.is_discarded()) return Err{"emit " + event + ": the payload is not JSON"};
    shell_.record("event", "*", {{"event", event}, {"payload", payload}, {"payload_json", payload_json}});
    for (auto& window : windows()) static_cast<HeadlessWindow&>(*window).deliver(event, payload);
    return {};
  }
  Status emit_to(const std::string& label, const std::string& event, const Json& payload) override {
    shell_.record("event", label, {{"event", event}, {"payload", payload}});
    // A label without a window is no error: the event is recorded, but no page gets it.
    if (auto window = get_window(label)) static_cast<HeadlessWindow&>(*window).deliver(event, payload);
    return {};
  }

  // Queues the job even on the loop thread, where run_on_main() would run it in place.
  void dispatch(std::function<void()> fn) override { shell_.loop.post(std::move(fn)); }
  void run_on_main(std::function<void()> fn) override {
    // Waiting for a job queued behind the current one would block the loop for good, so it runs in
    // place.
    if (shell_.loop.on_loop()) {
      fn();
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // The references to `fn` and `done` stay valid because this function waits for the job. When
    // the loop is ending `fn` does not run and the caller gets no sign of it, which is why callers
    // such as request() preset an error.
    if (!shell_.loop.post_unless_quitting([&] {
          fn();
          done.set_value();
        })) {
      return;
    }
    finished.wait();
  }
  bool on_main_thread() const override { return shell_.loop.on_loop(); }

  void exit(int code) override {
    shell_.record("app.exit", "", {{"code", code}});
    // Set before quit(), as run() reads the code once the loop has ended. Jobs already queued
    // still run.
    shell_.exit_code = code;
    shell_.loop.quit();
  }
  // Ends the loop as exit(0) does; the record is what tells a restart apart.
  void restart() override {
    shell_.record("app.restart", "");
    shell_.exit_code = 0;
    shell_.loop.quit();
  }

  Status create_tray(TrayConfig config) override {
    Json items = Json::array();
    for (const auto& item : config.menu) items.push_back({{"id", item.id}, {"text", item.text}});
    shell_.record("tray.create", "", {{"id", config.id}, {"tooltip", config.tooltip}, {"menu", items}});
    // The attempt is recorded first; on failure a tray made earlier stays.
    if (shell_.options.fail_tray) return Err{"tray icon could not be created"};
    shell_.tray = std::move(config);
    return {};
  }

  // A plug-in switched off in the options gives an error and not a null pointer. The pointers
  // handed out here and below belong to the app.
  Result<GlobalShortcuts*> global_shortcuts() override {
    if (!shell_.options.with_global_shortcuts) return not_modelled("global-shortcut");
    return static_cast<GlobalShortcuts*>(&shortcuts_);
  }
  Result<Clipboard*> clipboard() override {
    if (!shell_.options.with_clipboard) return not_modelled("clipboard-manager");
    return static_cast<Clipboard*>(&clipboard_);
  }
  Result<Opener*> opener() override {
    if (!shell_.options.with_opener) return not_modelled("opener");
    return static_cast<Opener*>(&opener_);
  }
  Result<Dialogs*> dialogs() override {
    if (!shell_.options.with_dialogs) return not_modelled("dialog");
    return static_cast<Dialogs*>(&dialogs_);
  }
  Result<Autostart*> autostart() override {
    if (!shell_.options.with_autostart) return not_modelled("autostart");
    return static_cast<Autostart*>(&autostart_);
  }
  Result<Updater*> updater() override {
    if (!updater_) return not_modelled("updater");
    return updater_.get();
  }
  void set_updater(std::unique_ptr<Updater> updater) { updater_ = std::move(updater); }

  MemoryClipboard& memory_clipboard() { return clipboard_; }
  MemoryShortcuts& memory_shortcuts() { return shortcuts_; }
  RecordingDialogs& recording_dialogs() { return dialogs_; }

 private:
  static Err<std::string> not_modelled(const char* plugin) {
    return Err{fmt::format("the {} plug-in is not available in the headless shell", plugin)};
  }

  HeadlessShell::Impl& shell_;
  AppContext context_;
  WindowTable windows_;
  MemoryClipboard clipboard_;
  MemoryShortcuts shortcuts_;
  RecordingOpener opener_;
  RecordingDialogs dialogs_;
  MemoryAutostart autostart_;
  std::unique_ptr<Updater> updater_;  // last: its jobs use the rest of the app
};

// ---------------------------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessShell::Impl& shell, HeadlessApp& app, WindowConfig config)
    : shell_(shell), app_(app), config_(std::move(config)), webview_(shell, config_.label) {
  visible_ = config_.visible;
  always_on_top_ = config_.always_on_top;
  maximized_ = config_.maximized;
  // The scale starts at 1.0, so the configured size serves as physical pixels; a missing position
  // becomes 0.
  size_ = {static_cast<std::uint32_t>(config_.width), static_cast<std::uint32_t>(config_.height)};
  position_ = {static_cast<std::int32_t>(config_.x.value_or(0)), static_cast<std::int32_t>(config_.y.value_or(0))};
}

// Runs a change on the loop thread: record, refusal hook, destroyed check, then `change`. The
// record comes first, so that requests which were refused or came too late for the window can be
// seen as well. `status` starts as an error and turns to success after `change` has run, so a
// stopped loop is reported as such.
template <class F>
Status HeadlessWindow::request(const char* kind, F&& change, Json detail) {
  Status status = Err{"event loop stopped"};
  app_.run_on_main([&] {
    shell_.record(kind, config_.label, std::move(detail));
    if (auto refusal = shell_.refused(kind, config_.label)) {
      status = Err{*refusal};
      return;
    }
    if (destroyed_) {
      status = Err{"window destroyed"};
      return;
    }
    change();
    status = {};
  });
  return status;
}

// Follows request() but for the record: a refusal wins over a destroyed window, and the preset
// error stands for a stopped loop.
template <class T, class F>
Result<T> HeadlessWindow::query(const char* kind, F&& read) {
  Result<T> result = Err{"event loop stopped"};
  app_.run_on_main([&] {
    // Queries change nothing and are not recorded.
    if (auto refusal = shell_.refused(kind, config_.label)) {
      result = Err{*refusal};
      return;
    }
    if (destroyed_) {
      result = Err{"window destroyed"};
      return;
    }
    result = read();
  });
  return result;
}

Status HeadlessWindow::close() {
  Status status = request("window.close", [] {});
  if (!status.ok()) return status;
  app_.run_on_main([&] {
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    for (auto& handler : shell_.builder.window_event_handlers) handler(app_, config_.label, event);
    // A handler can set the flag to keep the window; close() reports success then too.
    if (!event.close_prevented->load()) (void)destroy();
  });
  return {};
}

Status HeadlessWindow::destroy() {
  // The flag makes a second destroy() fail in request(), so the Destroyed event goes out once.
  Status status = request("window.destroy", [&] { destroyed_ = true; });
  if (!status.ok()) return status;
  app_.run_on_main([&] {
    // Removed first, so that handlers which look the label up no longer find the window.
    // config_.label is still read afterwards: the caller has to hold its WindowPtr until this
    // returns.
    app_.remove_window(config_.label);
    WindowEvent event;
    event.kind = WindowEventKind::Destroyed;
    for (auto& handler : shell_.builder.window_event_handlers) handler(app_, config_.label, event);
  });
  return {};
}

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() {
  auto position = outer_position();
  // A refusal of "window.outer_position" or a destroyed window comes through here; otherwise the
  // monitor is the one under the window's top left corner.
  if (!position.ok()) return Err{position.take_error()};
  return app_.monitor_from_point(position->x, position->y);
}

Status HeadlessWindow::emit(const std::string& event, const Json& payload) {
  // Skips request(): neither the refusal hook nor a destroyed window stops an event.
  shell_.record("event", config_.label, {{"event", event}, {"payload", payload}});
  deliver(event, payload);
  return {};
}

// ---------------------------------------------------------------------------

std::unique_ptr<HeadlessShell> build(Builder builder, AppContext context, Options options) {
  std::unique_ptr<HeadlessShell> shell(new HeadlessShell());
  shell->impl_ = std::make_unique<HeadlessShell::Impl>();
  auto& impl = *shell->impl_;
  impl.builder = std::move(builder);
  impl.options = std::move(options);
  Json plugins = Json::array();
  for (auto kind : impl.builder.plugins) plugins.push_back(plugin_name(kind));
  impl.record("shell.build", "", {{"plugins", plugins}});
  std::vector<WindowConfig> initial = context.windows;
  // The builder and options must be in place by now: the app's constructor reads autostart_args,
  // and the updater factory is given the finished app.
  impl.app = std::make_unique<HeadlessApp>(impl, std::move(context));
  if (impl.options.updater) impl.app->set_updater(impl.options.updater(*impl.app));
  // Windows of the configuration exist before setup runs; their creation is
  // queued to the loop.
  for (const auto& config : initial) {
    // `config` is captured by value, since `initial` is gone when the loop runs the job.
    impl.loop.post([&impl, config] { (void)impl.app->create_window(config); });
  }
  return shell;
}

HeadlessShell::~HeadlessShell() {
  stop();
  // The app goes first: a plug-in job still running may record into the shell.
  if (impl_) impl_->app.reset();
}

App& HeadlessShell::app() { return *impl_->app; }

int HeadlessShell::run() {
  // Queued behind the window jobs of build(), so creation of the configured windows has been tried
  // before setup runs. A failed setup makes the exit code 1, and on_exit still runs, on the
  // calling thread after the loop has ended.
  impl_->loop.post([this] {
    if (!impl_->builder.setup) return;
    Status status = impl_->builder.setup(*impl_->app);
    if (!status.ok()) {
      std::fprintf(stderr, "error while running the application: %s\n", status.error().c_str());
      impl_->exit_code = 1;
      impl_->loop.quit();
    }
  });
  impl_->loop.run();
  if (impl_->builder.on_exit) impl_->builder.on_exit(*impl_->app);
  return impl_->exit_code.value_or(0);
}

Status HeadlessShell::start() {
  std::promise<Status> setup_done;
  auto outcome = setup_done.get_future();
  // The reference to setup_done is valid because start() waits for the outcome. Unlike in run(), a
  // failed setup is returned to the caller and does not end the loop, and on_exit is not called on
  // this path.
  impl_->loop.post([this, &setup_done] {
    setup_done.set_value(impl_->builder.setup ? impl_->builder.setup(*impl_->app) : Status{});
  });
  impl_->loop_thread = std::thread([this] { impl_->loop.run(); });
  return outcome.get();
}

// With jobs queued and no loop running yet this waits until one has run them, so start() comes
// first.
void HeadlessShell::drain() { impl_->loop.drain(); }

// Can be called twice, as a joined thread is no longer joinable. Not for the loop thread, which
// cannot join itself.
void HeadlessShell::stop() {
  if (!impl_) return;
  impl_->loop.quit();
  if (impl_->loop_thread.joinable()) impl_->loop_thread.join();
}

std::optional<int> HeadlessShell::exit_code() const { return impl_->exit_code; }

std::future<Answer> HeadlessShell::invoke(const std::string& label, const std::string& command, Json args) {
  // Shared, because the callback is copied along with the resolver and a promise cannot be copied.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Resolver resolver([promise](bool ok, Json value) { promise->set_value(Answer{ok, std::move(value)}); });
  Invocation invocation{command, std::move(args), label, label, true, resolver};
  impl_->record("invoke", label, {{"command", command}});
  impl_->loop.post([this, invocation = std::move(invocation)]() mutable {
    route_invocation(*impl_->app, impl_->builder.invoke_handler, std::move(invocation));
  });
  return future;
}

Answer HeadlessShell::invoke_and_wait(const std::string& label, const std::string& command, Json args) {
  auto future = invoke(label, command, std::move(args));
  // Lets the jobs queued so far finish; get() then waits for an answer given later. Must not be
  // called on the loop thread, where drain() returns at once and get() would block the loop that
  // has to answer.
  drain();
  return future.get();
}

void HeadlessShell::send_window_event(const std::string& label, WindowEvent event) {
  impl_->loop.post([this, label, event] {
    // The state changes before the handlers run, so a handler that asks is_focused() gets the new
    // value.
    if (auto window = impl_->app->get_window(label); window && event.kind == WindowEventKind::Focused) {
      static_cast<HeadlessWindow&>(*window).set_focused_state(event.focused);
    }
    // The window now answers the new factor, as it would on a screen of that scale.
    if (auto window = impl_->app->get_window(label); window && event.kind == WindowEventKind::ScaleFactorChanged) {
      static_cast<HeadlessWindow&>(*window).set_scale_state(event.scale_factor);
    }
    // The handlers run even if no window has this label. A CloseRequested sent this way reaches
    // them but destroys nothing here; that is the part of HeadlessWindow::close().
    for (auto& handler : impl_->builder.window_event_handlers) handler(*impl_->app, label, event);
  });
  drain();
}

void HeadlessShell::fail_webview(const std::string& label, WebViewFailureKind kind) {
  impl_->loop.post([this, label, kind] {
    if (auto window = impl_->app->get_window(label)) static_cast<HeadlessWindow&>(*window).webview().fail(kind);
  });
  drain();
}

void HeadlessShell::click_tray_item(const std::string& item_id) {
  impl_->loop.post([this, item_id] {
    if (impl_->tray && impl_->tray->on_menu_item) impl_->tray->on_menu_item(*impl_->app, item_id);
  });
  drain();
}

void HeadlessShell::click_tray(TrayClick click) {
  impl_->loop.post([this, click] {
    if (impl_->tray && impl_->tray->on_click) impl_->tray->on_click(*impl_->app, click);
  });
  drain();
}

bool HeadlessShell::press_shortcut(const Accelerator& accelerator) {
  // Looked up here and not in the job, so the result is known at once; the posted copy works even
  // if the shortcut is unregistered before the job runs.
  auto handler = impl_->app->memory_shortcuts().handler(accelerator);
  if (!handler) return false;
  // Press and release go in one job, so no other job comes between them.
  impl_->loop.post([handler, accelerator] {
    (*handler)(accelerator, ShortcutState::Pressed);
    (*handler)(accelerator, ShortcutState::Released);
  });
  drain();
  return true;
}

void HeadlessShell::second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  impl_->loop.post([this, args, cwd] {
    if (impl_->builder.on_second_instance) impl_->builder.on_second_instance(*impl_->app, args, cwd);
  });
  drain();
}

std::vector<Record> HeadlessShell::records() const {
  std::lock_guard lock(impl_->records_mutex);
  return impl_->records;
}

std::vector<Record> HeadlessShell::records_of(const std::string& kind) const {
  std::vector<Record> matching;
  for (auto& record : records()) {
    if (record.kind == kind) matching.push_back(record);
  }
  return matching;
}

void HeadlessShell::clear_records() {
  std::lock_guard lock(impl_->records_mutex);
  impl_->records.clear();
  // The page events go under the same lock, so both lists start afresh together.
  impl_->page_events.clear();
}

std::vector<Json> HeadlessShell::page_events(const std::string& label) const {
  std::lock_guard lock(impl_->records_mutex);
  auto found = impl_->page_events.find(label);
  return found == impl_->page_events.end() ? std::vector<Json>{} : found->second;
}

std::optional<TrayConfig> HeadlessShell::tray() const {
  std::optional<TrayConfig> copy;
  // Copied on the loop thread, where the click methods read it. For a call from another thread
  // once the loop is ending, the job is dropped and the result is empty.
  const_cast<HeadlessShell*>(this)->impl_->app->run_on_main([&] { copy = impl_->tray; });
  return copy;
}

void HeadlessShell::set_clipboard_text(std::optional<std::string> text) {
  impl_->app->memory_clipboard().set(std::move(text));
}

void HeadlessShell::set_confirm_answer(bool answer) { impl_->app->recording_dialogs().answer_.store(answer); }

}  // namespace pelu::shell::headless
