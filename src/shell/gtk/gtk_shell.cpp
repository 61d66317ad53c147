#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "core/random_token.h"
#include "shell/gtk/builtin_page.h"
#include "shell/gtk/end_signals.h"
#include "shell/gtk/ground_settle.h"
#include "shell/gtk/kept_overlay.h"
#include "shell/gtk/main_loop.h"
#include "shell/gtk/plugins.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/sni_tray.h"
#include "shell/gtk/web_policy.h"
#include "shell/gtk/window_fit.h"
#include "shell/gtk/window_ground.h"
#include "shell/gtk/x11_focus.h"
#include "shell/invoke.h"
#include "shell/updater/self_update.h"
#include "shell/window_table.h"

namespace pelu::shell::gtk {
namespace {

const Err<std::string> kLoopStopped{"event loop stopped"};
const Err<std::string> kWindowDestroyed{"window destroyed"};
const Err<std::string> kNoOpener{"the opener plug-in is not installed"};

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Wraps the top frame's message handler so that every post starts with the
// window's token. Runs before the bridge and any page script. The handler's
// script object lives only while something holds it, and a collected one
// comes back without the wrapping (its posts would lose the token and be
// dropped), so the window holds it.
std::string bridge_guard_script(const std::string& token) {
  return fmt::format(R"js((function () {{
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.pelu;
  if (!handler) return;
  Object.defineProperty(window, Symbol("pelu bridge handler"), {{ value: handler }});
  const post = handler.postMessage.bind(handler);
  Object.defineProperty(handler, "postMessage", {{
    value: (text) => post("{}" + String(text)), writable: false, configurable: false }});
}})();
)js", token);
}

// WebKit runs no animation-frame callbacks in a page whose window is hidden,
// so a page that waits for frames before it asks to be shown (the main
// window's start) would wait forever. A frame requested while the page is
// hidden also gets a timer, at most ten a second; whichever comes first runs
// the callback once. Frames requested while the page is visible are WebKit's
// own. Runs before the bridge and any page script.
constexpr const char* kHiddenFramesScript = R"js((function () {
  const request = window.requestAnimationFrame.bind(window);
  const cancel = window.cancelAnimationFrame.bind(window);
  const hiddenDelayMs = 100;
  const frames = new Map();
  let next = 1;
  const drop = (id) => {
    const frame = frames.get(id);
    if (!frame) return false;
    frames.delete(id);
    cancel(frame.native);
    if (frame.timer) clearTimeout(frame.timer);
    return true;
  };
  window.requestAnimationFrame = function (callback) {
    const id = next++;
    const run = (time) => { if (drop(id)) callback(time); };
    const frame = { native: request(run), timer: 0 };
    if (document.visibilityState === "hidden") frame.timer = setTimeout(() => run(performance.now()), hiddenDelayMs);
    frames.set(id, frame);
    return id;
  };
  window.cancelAnimationFrame = function (id) { drop(id); };
})();
)js";

// The page's report that it drew what it shows now, answering the window's
// request (the bridge's _drawRequest); handled by the shell itself.
constexpr std::string_view kDrawnCommand = "__pelu_drawn";
// For this long after such a window is seen with the focus it was asked
// for, a focus the window manager passes to another window (the one it
// chose when the program's own went away) comes back to it.
constexpr gint64 kKeepFocusUs = 600 * 1000;

// The user scripts' allow list: the pages of our scheme.
constexpr const char* kOwnPagesPattern = "pelu-app://localhost/*";

// A navigation as WebKit reports it, for the window's navigation policy.
Navigation navigation_of(WebKitNavigationAction* action, bool new_window) {
  Navigation navigation;
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      navigation.kind = NavigationKind::LinkClicked;
      break;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      navigation.kind = NavigationKind::FormSubmitted;
      break;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      navigation.kind = NavigationKind::BackForward;
      break;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      navigation.kind = NavigationKind::Reload;
      break;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      navigation.kind = NavigationKind::FormResubmitted;
      break;
    default:
      navigation.kind = NavigationKind::Other;
      break;
  }
  navigation.user_gesture = webkit_navigation_action_is_user_gesture(action);
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  LinkClick& click = navigation.click;
  click.new_window = new_window;
  click.button = webkit_navigation_action_get_mouse_button(action);
  click.ctrl = modifiers & GDK_CONTROL_MASK;
  click.shift = modifiers & GDK_SHIFT_MASK;
  click.alt = modifiers & GDK_MOD1_MASK;
  click.meta = modifiers & (GDK_META_MASK | GDK_SUPER_MASK);
  click.uri = uri ? uri : "";
  return navigation;
}

// The target names a drag offers.
std::vector<std::string> drag_targets(GdkDragContext* context) {
  std::vector<std::string> names;
  for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(item->data));
    if (name) names.emplace_back(name);
    g_free(name);
  }
  return names;
}

class DesktopApp;

// ---------------------------------------------------------------------------

class DesktopWebView : public WebView {
 public:
  explicit DesktopWebView(MainLoop& loop) : loop_(loop) {}

  Status on_process_failed(std::function<void(WebViewFailureKind)> handler) override {
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
    return {};
  }

  Status reload() override {
    Status status = kLoopStopped;
    loop_.run_on_main([&] {
      if (!view_) {
        status = kWindowDestroyed;
        return;
      }
      webkit_web_view_reload(view_);
      ++reloads_;
      status = {};
    });
    return status;
  }

  // Main thread.
  void fail(WebViewFailureKind kind) {
    std::vector<std::function<void(WebViewFailureKind)>> handlers;
    {
      std::lock_guard lock(mutex_);
      handlers = handlers_;
    }
    for (auto& handler : handlers) {
      try {
        handler(kind);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] process-failed handler failed: %s\n", e.what());
      }
    }
  }

  WebKitWebView* view_ = nullptr;  // main thread only; null once destroyed
  std::uint64_t reloads_ = 0;      // main thread only: the reloads asked so far

 private:
  MainLoop& loop_;
  std::mutex mutex_;
  std::vector<std::function<void(WebViewFailureKind)>> handlers_;
};

// ---------------------------------------------------------------------------

class DesktopWindow : public Window, public std::enable_shared_from_this<DesktopWindow> {
 public:
  DesktopWindow(DesktopApp& app, WindowConfig config);

  const std::string& label() const override { return config_.label; }

  Status show() override {
    show_requests_.fetch_add(1);
    return request([&] { begin_show(); });
  }
  std::uint64_t show_requests() const override { return show_requests_.load(); }
  Status hide() override {
    return request([&] {
      cancel_show();
      settle_.before_hide(window());
      gtk_widget_hide(window());
      if (kept_) kept_->hidden();
    });
  }
  Status set_focus() override {
    return request([&] {
      // A window waiting for its picture takes the focus once it is shown.
      if (showing_) {
        focus_after_show_ = true;
        return;
      }
      // One mapped unseen takes it once seen, and not before.
      if (concealed()) {
        kept_->focus_on_reveal();
        return;
      }
      present();
    });
  }
  Status set_size(PhysicalSize size) override {
    return request([&] {
      double scale = scale_now();
      resize_to(std::max(1, int(size.width / scale)), std::max(1, int(size.height / scale)));
    });
  }
  Status set_logical_size(LogicalSize size) override {
    return request([&] { resize_to(std::max(1, int(size.width)), std::max(1, int(size.height))); });
  }
  Status set_position(PhysicalPosition position) override {
    return request([&] {
      double scale = scale_now();
      gtk_window_move(gtk_window(), int(position.x / scale), int(position.y / scale));
    });
  }
  Status set_always_on_top(bool on_top) override {
    return request([&] {
      always_on_top_ = on_top;
      gtk_window_set_keep_above(gtk_window(), on_top);
    });
  }
  Status start_dragging() override;
  Status minimize() override { return request([&] { gtk_window_iconify(gtk_window()); }); }
  Status toggle_maximize() override {
    return request([&] {
      if (gtk_window_is_maximized(gtk_window())) {
        gtk_window_unmaximize(gtk_window());
      } else {
        gtk_window_maximize(gtk_window());
      }
    });
  }
  Status close() override;
  Status destroy() override {
    return request([&] {
      cancel_show();
      settle_.before_hide(window());
      gtk_widget_destroy(window());
    });
  }

  // A window waiting for its picture before it shows counts as shown.
  Result<bool> is_visible() override {
    return query<bool>([&] { return showing_ || bool(gtk_widget_get_visible(window())); });
  }
  Result<bool> is_focused() override { return query<bool>([&] { return bool(gtk_window_is_active(gtk_window())); }); }
  Result<bool> is_always_on_top() override { return query<bool>([&] { return always_on_top_; }); }
  Result<bool> is_minimized() override {
    return query<bool>([&] {
      GdkWindow* gdk = gtk_widget_get_window(window());
      return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
  }
  Result<bool> is_maximized() override { return query<bool>([&] { return bool(gtk_window_is_maximized(gtk_window())); }); }
  Result<double> scale_factor() override { return query<double>([&] { return scale_now(); }); }
  Result<PhysicalSize> inner_size() override {
    return query<PhysicalSize>([&] {
      int width = 0, height = 0;
      gtk_window_get_size(gtk_window(), &width, &height);
      return physical_size(width, height);
    });
  }
  Result<PhysicalSize> outer_size() override {
    return query<PhysicalSize>([&] {
      GdkWindow* gdk = gtk_widget_get_window(window());
      if (gdk && gtk_widget_get_visible(window())) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return physical_size(frame.width, frame.height);
      }
      int width = 0, height = 0;
      gtk_window_get_size(gtk_window(), &width, &height);
      return physical_size(width, height);
    });
  }
  Result<PhysicalPosition> inner_position() override {
    return query<PhysicalPosition>([&] {
      int x = 0, y = 0;
      GdkWindow* gdk = gtk_widget_get_window(window());
      if (gdk && gtk_widget_get_visible(window())) {
        gdk_window_get_origin(gdk, &x, &y);
      } else {
        gtk_window_get_position(gtk_window(), &x, &y);
      }
      return physical_position(x, y);
    });
  }
  Result<PhysicalPosition> outer_position() override {
    return query<PhysicalPosition>([&] {
      int x = 0, y = 0;
      gtk_window_get_position(gtk_window(), &x, &y);
      return physical_position(x, y);
    });
  }
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::string> title() override {
    return query<std::string>([&] {
      const char* text = gtk_window_get_title(gtk_window());
      return std::string(text ? text : "");
    });
  }

  Status emit(const std::string& event, const Json& payload) override;
  Status with_webview(std::function<void(WebView&)> fn) override {
    return request([&] { fn(webview_); });
  }

  // Main thread.
  void create();
  // Kills the web process of the window's page; the page is not loaded again
  // (the end of the run).
  void end_web_process() {
    if (!webview_.view_) return;
    if (terminated_handler_) g_signal_handler_disconnect(webview_.view_, terminated_handler_);
    terminated_handler_ = 0;
    webkit_web_view_terminate_web_process(webview_.view_);
  }
  void deliver_event(const std::string& event, const Json& payload) { deliver_event_text(event, dump(payload)); }
  // `payload_json` has been checked to be JSON text.
  void deliver_event_text(const std::string& event, const std::string& payload_json) {
    if (destroyed_) return;
    evaluate(fmt::format("window.__PELU__&&window.__PELU__._event({},{})", dump(Json(event)), payload_json));
  }
  // Delivers the event once the page listens to it; kept until then.
  void deliver_when_listening(const std::string& event, const Json& payload) {
    if (destroyed_) return;
    if (listened_.count(event)) {
      deliver_event(event, payload);
    } else {
      held_events_.emplace_back(event, payload);
    }
  }
  // The page asked to listen to `event`: what was kept for it follows, in order.
  void note_listening(const std::string& event) {
    if (!listened_.insert(event).second) return;
    std::vector<std::pair<std::string, Json>> kept;
    for (auto& held : held_events_) {
      if (held.first == event) {
        deliver_event(held.first, held.second);
      } else {
        kept.push_back(std::move(held));
      }
    }
    held_events_ = std::move(kept);
  }

 private:
  // Shows the window (main thread). A see-through window without a
  // compositing manager first waits, with the event loop running, for the
  // picture of the screen it shows as its ground; a hide or a destroy in the
  // meantime calls the show off.
  void begin_show() {
    if (showing_) return;  // on its way
    // A page whose web process ended and was not loaded again (the crash-loop
    // guard held it back) is made anew for the show; a kept overlay's does so
    // itself as it asks for its drawing.
    if (page_gone_ && !kept_ && webview_.view_) {
      page_gone_ = false;
      std::fprintf(stderr, "[shell] %s: its page ended earlier; loaded anew\n", config_.label.c_str());
      webkit_web_view_reload(webview_.view_);
    }
    fit_to_screen();
    settle_.after_show(window());
    if (!ground_.wants_picture()) {
      finish_show();
      return;
    }
    showing_ = true;
    settle_.when_settled(gtk_widget_get_display(window_), [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || self->destroyed_ || !self->showing_) return;
      self->showing_ = false;
      self->ground_.take_picture();
      self->finish_show();
    });
  }
  void finish_show() {
    // Mapped unseen: the web view draws only once its window is mapped, and
    // until then would show what it drew before it was last hidden.
    const bool unseen = kept_ && webview_.view_ && !gtk_widget_get_visible(window());
    if (unseen) kept_->conceal();
    gtk_widget_show(window());
    gtk_window_deiconify(gtk_window());
    if (unseen) kept_->ask_drawn();
    if (!focus_after_show_) return;
    focus_after_show_ = false;
    if (concealed()) {
      kept_->focus_on_reveal();
      return;
    }
    present();
  }
  void present() {
    gtk_window_present_with_time(gtk_window(), GDK_CURRENT_TIME);
    if (GdkWindow* gdk = gtk_widget_get_window(window())) gdk_window_focus(gdk, GDK_CURRENT_TIME);
  }
  void cancel_show() {
    showing_ = false;
    focus_after_show_ = false;
    keep_focus_until_ = 0;
    if (kept_) kept_->cancel();
  }
  bool concealed() const { return kept_ && kept_->concealed(); }
  // The revealed overlay takes the focus asked while it was concealed.
  void focus_revealed() {
    present();
    take_input_focus(window());
    keep_focus_until_ = g_get_monotonic_time() + kKeepFocusUs;
  }
  // The page did not draw in time: the window goes as it came, unseen, and
  // the program hears of it.
  void not_drawn() {
    cancel_show();
    settle_.before_hide(window());
    gtk_widget_hide(window());
    kept_->hidden();
    WindowEvent event;
    event.kind = WindowEventKind::NotShown;
    window_event(event);
  }
  // Sizes the window as the program asks, no taller than the work area of
  // the monitor it is on (logical pixels).
  void resize_to(int width, int height) {
    asked_height_ = height;
    apply_size(width, fitted_heights());
  }
  // Before a show: the monitor or its work area may have changed since the
  // window was last sized, and a window GTK places anew (a centred one)
  // takes the height it is given now.
  void fit_to_screen() {
    if (!fits_screen()) return;
    HeightRange fitted = fitted_heights();
    if (fitted == applied_) {
      keep_inside(fitted.height);
      return;
    }
    int width = 0, height = 0;
    gtk_window_get_size(gtk_window(), &width, &height);
    apply_size(width, fitted);
  }
  // A full-screen or maximized window takes what the window manager gives it.
  bool fits_screen() const { return !config_.fullscreen && !gtk_window_is_maximized(gtk_window()); }
  // The heights the program asks for, fitted to the monitor the window is on
  // (or where GTK will place it), in logical pixels.
  HeightRange fitted_heights();
  // The height asked last and the configured least and greatest heights.
  HeightRange configured_heights() const;
  void apply_size(int width, const HeightRange& fitted);
  // The geometry hints of the configuration, with these least and greatest heights.
  void set_geometry(const HeightRange& heights);
  // The window's frame with `height`, in desktop pixels, and the monitor it is on.
  std::optional<Monitor> frame_monitor(int height, PhysicalRect& frame) const;
  // Moves the window inside its monitor's work area when it runs over the
  // area's top or bottom edge with `height`.
  void keep_inside(std::uint32_t height);
  GtkWidget* window() const { return window_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  double scale_now() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }
  PhysicalSize physical_size(int width, int height) const {
    double scale = scale_now();
    return {std::uint32_t(std::max(0, width) * scale), std::uint32_t(std::max(0, height) * scale)};
  }
  PhysicalPosition physical_position(int x, int y) const {
    double scale = scale_now();
    return {std::int32_t(x * scale), std::int32_t(y * scale)};
  }

  template <class F>
  Status request(F&& change);
  template <class T, class F>
  Result<T> query(F&& read);

  // Replies and events reach our own pages only.
  void evaluate(const std::string& script) {
    if (!webview_.view_ || !serving_own_page()) return;
    webkit_web_view_evaluate_javascript(webview_.view_, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  void send_reply(std::uint64_t generation, const Json& id, bool ok, const Json& value) {
    // A reply to a page that has since been replaced would reach the wrong call.
    if (destroyed_ || generation != generation_) return;
    evaluate(fmt::format("window.__PELU__&&window.__PELU__._reply({},{},{})", dump(id), ok ? "true" : "false",
                         dump(value)));
  }
  void window_event(WindowEvent event);
  void handle_message(const std::string& posted);

  // Signal handlers.
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);
  static void on_scale(GObject*, GParamSpec*, gpointer data);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
  // Answers a page's dialog that is still open (main thread).
  void close_script_dialog(WebKitScriptDialog* dialog, bool confirmed);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data);
  // Whether the page shown now is ours (main thread).
  bool serving_own_page() const {
    const char* uri = webview_.view_ ? webkit_web_view_get_uri(webview_.view_) : nullptr;
    return bridge_serves(uri ? uri : "", committed_uri_);
  }

  DesktopApp& app_;
  GroundSettle& settle_;  // the app's
  WindowConfig config_;
  DesktopWebView webview_;
  std::atomic<std::uint64_t> show_requests_{0};  // any thread
  // Main thread only.
  GtkWidget* window_ = nullptr;
  WindowGround ground_;
  bool showing_ = false;           // waiting for the picture of its ground
  bool focus_after_show_ = false;  // the focus was asked meanwhile
  std::unique_ptr<KeptOverlay> kept_;  // for a window that shows when drawn
  bool page_gone_ = false;  // its web process ended and nothing loads the page again
  gint64 keep_focus_until_ = 0;    // monotonic time, see kKeepFocusUs
  WebKitUserContentManager* content_ = nullptr;
  bool destroyed_ = false;
  bool always_on_top_ = false;
  bool warned_foreign_ = false;
  bool warned_origin_ = false;
  std::string committed_uri_;  // of the document the view shows
  const std::string token_ = random_token();
  std::uint64_t generation_ = 0;
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
  gulong terminated_handler_ = 0;  // of the web view's "web-process-terminated"
  int asked_height_ = 0;           // logical pixels
  HeightRange applied_;            // the heights last applied, logical pixels
  struct Press {
    guint button;
    double root_x, root_y;
    guint32 time;
  };
  std::optional<Press> last_press_;
  std::vector<WebKitScriptDialog*> script_dialogs_;  // the page's dialogs still open, each held
  std::set<std::string> listened_;  // the events the page of the current document listens to
  std::vector<std::pair<std::string, Json>> held_events_;  // kept until the page listens to them
};

// ---------------------------------------------------------------------------

class DesktopApp : public App {
 public:
  DesktopApp(Builder builder, AppContext context, Paths paths, std::vector<std::string> args)
      : builder_(std::move(builder)), context_(std::move(context)), paths_(std::move(paths)), args_(std::move(args)) {
    if (const char* report = std::getenv(kSmokeReportVariable); report && *report) smoke_report_ = report;
    if (const char* feed = std::getenv(kSmokeCommandsVariable); feed && *feed) smoke_commands_ = feed;
    if (const char* page = std::getenv(kBuiltinPageVariable); page && std::string(page) == "1") builtin_page_only_ = true;
    if (const char* watch = std::getenv(kSmokeWatchVariable); watch && *watch) smoke_watch_ = watch;
    if (const char* backend = std::getenv(kSmokeBackendVariable);
        backend && std::string_view(backend).starts_with("http://127.0.0.1:")) {
      smoke_backend_ = backend;
    }
    executable_ = paths_.executable.empty() ? std::filesystem::path("/proc/self/exe") : paths_.executable;
  }
  // A hand-over waiting for a loop that never ran (the start failed after
  // the claim) returns before the listener goes.
  ~DesktopApp() override {
    loop_.stop();
    listener_.reset();
  }

  const AppContext& context() const override { return context_; }
  const Paths& paths() const override { return paths_; }
  const std::vector<std::string>& args() const override { return args_; }

  WindowPtr get_window(const std::string& label) override { return windows_.get(label); }
  std::vector<WindowPtr> windows() override { return windows_.all(); }
  Result<WindowPtr> create_window(const WindowConfig& config) override {
    Result<WindowPtr> result = kLoopStopped;
    loop_.run_on_main([&] {
      auto window = std::make_shared<DesktopWindow>(*this, config);
      if (auto added = windows_.add(config.label, window); !added.ok()) {
        result = Err{added.error()};
        return;
      }
      window->create();
      result = WindowPtr(window);
    });
    return result;
  }
  void remove_window(const std::string& label) { windows_.remove(label); }

  Result<std::optional<Monitor>> monitor_from_point(double x, double y) override {
    auto all = available_monitors();
    if (!all.ok()) return Err{all.take_error()};
    for (const auto& m : *all) {
      const auto& a = m.area;
      if (x >= a.position.x && y >= a.position.y && x < a.position.x + double(a.size.width) &&
          y < a.position.y + double(a.size.height)) {
        return std::optional<Monitor>(m);
      }
    }
    return std::optional<Monitor>();
  }
  Result<std::vector<Monitor>> available_monitors() override {
    std::optional<std::vector<Monitor>> list;
    loop_.run_on_main([&] { list = read_monitors(); });
    if (!list) return kLoopStopped;
    return *list;
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    Result<std::optional<Monitor>> primary = kLoopStopped;
    loop_.run_on_main([&] {
      GdkDisplay* display = gdk_display_get_default();
      GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
      if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
      std::optional<Monitor> found;
      if (monitor) found = describe(monitor, index_of(display, monitor));
      primary = std::move(found);
    });
    return primary;
  }

  // Main thread.
  static std::vector<Monitor> read_monitors() {
    std::vector<Monitor> list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(describe(gdk_display_get_monitor(display, i), i));
    }
    return list;
  }
  static int index_of(GdkDisplay* display, GdkMonitor* monitor) {
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      if (gdk_display_get_monitor(display, i) == monitor) return i;
    }
    return 0;
  }
  static Monitor describe(GdkMonitor* monitor, int index) {
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    auto rect = [scale](const GdkRectangle& r) {
      return PhysicalRect{{r.x * scale, r.y * scale}, {std::uint32_t(r.width * scale), std::uint32_t(r.height * scale)}};
    };
    const char* model = gdk_monitor_get_model(monitor);
    std::string name = model && *model ? model : fmt::format("monitor-{}", index);
    return Monitor{name, rect(area), rect(work), double(scale)};
  }

  Status emit(const std::string& event, const Json& payload) override {
    auto send = [this, event, payload] {
      for (auto& window : windows()) std::static_pointer_cast<DesktopWindow>(window)->deliver_event(event, payload);
    };
    if (loop_.on_main_thread()) {
      send();
    } else if (!loop_.post(send)) {
      return kLoopStopped;
    }
    return {};
  }
  // The text goes into the page's script as it is, so it must be JSON, and
  // no deeper than any JSON the program reads.
  Status emit_json(const std::string& event, const std::string& payload_json) override {
    if (find_excess_nesting(payload_json) || !Json::accept(payload_json)) {
      return Err{"emit " + event + ": the payload is not JSON"};
    }
    auto send = [this, event, payload_json] {
      for (auto& window : windows()) {
        std::static_pointer_cast<DesktopWindow>(window)->deliver_event_text(event, payload_json);
      }
    };
    if (loop_.on_main_thread()) {
      send();
    } else if (!loop_.post(send)) {
      return kLoopStopped;
    }
    return {};
  }
  Status emit_to(const std::string& label, const std::string& event, const Json& payload) override {
    if (auto window = get_window(label)) return window->emit(event, payload);
    return {};
  }
  Status emit_when_listening(const std::string& held_for, const std::string& event, const Json& payload) override {
    auto send = [this, held_for, event, payload] {
      for (auto& window : windows()) {
        auto desktop = std::static_pointer_cast<DesktopWindow>(window);
        if (window->label() == held_for) {
          desktop->deliver_when_listening(event, payload);
        } else {
          desktop->deliver_event(event, payload);
        }
      }
    };
    if (loop_.on_main_thread()) {
      send();
    } else if (!loop_.post(send)) {
      return kLoopStopped;
    }
    return {};
  }

  void wait_for_settled_screen() override {
    if (loop_.on_main_thread()) return;
    auto settled = std::make_shared<std::promise<void>>();
    std::future<void> done = settled->get_future();
    if (!loop_.post([this, settled] { settle_.when_settled(gdk_display_get_default(), [settled] { settled->set_value(); }); })) {
      return;
    }
    // The rule's own limit ends the wait; this one only guards the loop's end.
    (void)done.wait_for(std::chrono::seconds(5));
  }

  void dispatch(std::function<void()> fn) override { loop_.post(std::move(fn)); }
  void run_on_main(std::function<void()> fn) override { loop_.run_on_main(fn); }
  bool on_main_thread() const override { return loop_.on_main_thread(); }

  void exit(int code) override {
    exit_code_ = code;
    exiting_ = true;
    if (loop_.on_main_thread()) {
      loop_.quit();
    } else {
      loop_.post([this] { loop_.quit(); });
    }
  }
  void restart() override {
    restart_ = true;
    exit(0);
  }

  Status create_tray(TrayConfig config) override {
    Status status = kLoopStopped;
    loop_.run_on_main([&] {
      auto on_menu = config.on_menu_item;
      auto on_click = config.on_click;
      SniCallbacks callbacks;
      callbacks.on_menu_item = [this, on_menu](const std::string& id) {
        if (on_menu) on_menu(*this, id);
      };
      callbacks.on_click = [this, on_click](TrayClick click) {
        if (on_click) on_click(*this, click);
      };
      auto tray = create_sni_tray(config, context_.product_name, context_.identifier, std::move(callbacks));
      if (!tray.ok()) {
        status = Err{tray.take_error()};
        return;
      }
      trays_.push_back(std::move(tray).value());
      status = {};
    });
    return status;
  }

  Result<GlobalShortcuts*> global_shortcuts() override {
    if (!shortcuts_) return missing(PluginKind::GlobalShortcut);
    return shortcuts_.get();
  }
  Result<Clipboard*> clipboard() override {
    if (!clipboard_) return missing(PluginKind::Clipboard);
    return clipboard_.get();
  }
  Result<Opener*> opener() override {
    if (!opener_) return missing(PluginKind::Opener);
    return opener_.get();
  }
  Result<Dialogs*> dialogs() override {
    if (!dialogs_) return missing(PluginKind::Dialog);
    return dialogs_.get();
  }
  Result<Autostart*> autostart() override {
    if (!autostart_) return missing(PluginKind::Autostart);
    return autostart_.get();
  }
  Result<Updater*> updater() override {
    if (!updater_) return updater_error_.empty() ? missing(PluginKind::Updater) : Err{updater_error_};
    return updater_.get();
  }

  bool has_plugin(PluginKind kind) const {
    return std::find(builder_.plugins.begin(), builder_.plugins.end(), kind) != builder_.plugins.end();
  }

  // Made on the main thread by build().
  void make_plugins() {
    auto has = [&](PluginKind kind) { return has_plugin(kind); };
    if (has(PluginKind::GlobalShortcut)) shortcuts_ = make_global_shortcuts(loop_);
    if (has(PluginKind::Clipboard)) clipboard_ = make_clipboard(loop_);
    if (has(PluginKind::Opener)) opener_ = make_opener(loop_);
    if (has(PluginKind::Dialog)) dialogs_ = make_dialogs(loop_, end_signals_);
    if (has(PluginKind::Autostart)) {
      autostart_ = make_autostart(context_.identifier, context_.product_name, executable_, builder_.autostart_args);
    }
    if (has(PluginKind::Updater)) make_updater();
  }

  // The self-update plug-in, from the context's "updater" settings.
  void make_updater() {
    auto config = updater::updater_config_from(context_);
    if (!config.ok()) {
      updater_error_ = config.error();
      return;
    }
    // The smoke backend stands in for the update host too: each endpoint's
    // path is asked of it.
    if (!smoke_report_.empty() && !smoke_backend_.empty()) {
      for (auto& endpoint : config.value().endpoints) {
        const auto scheme = endpoint.find("://");
        const auto path = scheme == std::string::npos ? std::string::npos : endpoint.find('/', scheme + 3);
        endpoint = smoke_backend_ + (path == std::string::npos ? std::string("/") : endpoint.substr(path));
      }
    }
    updater::SelfUpdaterDeps deps;
    deps.exit = [this](int code) { exit(code); };
    deps.temp_root = paths_.temp_dir;
    auto made = updater::make_self_updater(std::move(config).value(), std::move(deps));
    if (!made.ok()) {
      updater_error_ = made.error();
      return;
    }
    updater_ = std::move(made).value();
  }

  // Appends one line to the smoke report (main thread), with the state of
  // the window as the native side sees it. A "next" from the main window
  // is answered with the next unread line of the command feed (or null).
  Json smoke_report(const std::string& label, const Json& args, bool visible) {
    if (args.value("kind", "") == "config") return Json{{"watch", smoke_watch_}};
    if (args.value("kind", "") == "next") {
      if (label != "main" || smoke_commands_.empty()) return nullptr;
      // The feed is a queue: the line handed out leaves the file.
      std::vector<std::string> lines;
      {
        std::ifstream feed(smoke_commands_);
        for (std::string line; std::getline(feed, line);) {
          if (!line.empty()) lines.push_back(line);
        }
      }
      if (lines.empty()) return nullptr;
      {
        std::ofstream rest(smoke_commands_, std::ios::trunc);
        for (std::size_t i = 1; i < lines.size(); ++i) rest << lines[i] << '\n';
      }
      Json command = parse_json_or_discarded(lines.front());
      return command.is_discarded() ? Json() : command;
    }
    std::ofstream out(smoke_report_, std::ios::app);
    Json line{{"label", label},
              {"kind", args.value("kind", "")},
              {"visible", visible},
              {"data", args.value("data", Json())}};
    out << dump(line) << '\n';
    return nullptr;
  }

  // Ends what the loop served, on the main thread once the loop returned.
  void shut_down() {
    loop_.stop();
    trays_.clear();
    shortcuts_.reset();
    end_web_processes();
    for (auto& window : windows()) (void)window->destroy();
    listener_.reset();
  }

  // Ends every window's web process at once, so that none runs on after the
  // program: a page stuck in a script never gets to close its own.
  void end_web_processes() {
    for (auto& window : windows()) std::static_pointer_cast<DesktopWindow>(window)->end_web_process();
  }

  Builder builder_;
  AppContext context_;
  Paths paths_;
  std::vector<std::string> args_;
  std::filesystem::path executable_;
  MainLoop loop_;
  EndSignals end_signals_;  // main thread only
  std::string smoke_report_;
  std::string smoke_commands_;
  std::string smoke_watch_;
  std::string smoke_backend_;
  bool builtin_page_only_ = false;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_{false};
  // Set by exit(): from then on no hand-over of a second start is taken.
  std::atomic<bool> exiting_{false};
  std::unique_ptr<InstanceListener> listener_;

  // A confirmed hand-over of a later start (the listener's thread). Until the
  // loop has made the first windows and run the setup, hand-overs are kept;
  // then they reach the handler on the loop, in order.
  void take_handover(Handover handover) {
    std::lock_guard lock(handovers_mutex_);
    if (!handovers_open_) {
      held_handovers_.push_back(std::move(handover));
      return;
    }
    if (!loop_.post([this, handover = std::move(handover)] { pass_handover(handover); })) {
      std::fprintf(stderr, "[single-instance] a hand-over arrived as the program ended; dropped\n");
    }
  }
  // On the loop, after the setup.
  void open_handovers() {
    std::lock_guard lock(handovers_mutex_);
    handovers_open_ = true;
    for (auto& handover : held_handovers_) {
      loop_.post([this, handover = std::move(handover)] { pass_handover(handover); });
    }
    held_handovers_.clear();
  }
  void pass_handover(const Handover& handover) {
    if (exiting_) {
      std::fprintf(stderr, "[single-instance] a hand-over arrived as the program ended; dropped\n");
      return;
    }
    if (builder_.on_second_instance) builder_.on_second_instance(*this, handover.args, handover.cwd);
  }
  std::mutex handovers_mutex_;
  bool handovers_open_ = false;  // guarded by handovers_mutex_
  std::vector<Handover> held_handovers_;  // guarded by handovers_mutex_
  WebKitWebContext* web_context_ = nullptr;
  GroundSettle settle_;  // main thread only

 private:
  Err<std::string> missing(PluginKind kind) const {
    return Err{fmt::format("the {} plug-in is not installed", plugin_name(kind))};
  }

  WindowTable windows_;
  std::vector<std::unique_ptr<SniTray>> trays_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<Autostart> autostart_;
  std::string updater_error_;
  std::unique_ptr<Updater> updater_;  // last: its jobs use the rest of the app
};

// ---------------------------------------------------------------------------

DesktopWindow::DesktopWindow(DesktopApp& app, WindowConfig config)
    : app_(app), settle_(app.settle_), config_(std::move(config)), webview_(app.loop_) {
  always_on_top_ = config_.always_on_top;
}

template <class F>
Status DesktopWindow::request(F&& change) {
  Status status = kLoopStopped;
  app_.loop_.run_on_main([&] {
    if (destroyed_) {
      status = kWindowDestroyed;
      return;
    }
    change();
    status = {};
  });
  return status;
}

template <class T, class F>
Result<T> DesktopWindow::query(F&& read) {
  Result<T> result = kLoopStopped;
  app_.loop_.run_on_main([&] {
    if (destroyed_) {
      result = kWindowDestroyed;
      return;
    }
    result = read();
  });
  return result;
}

void DesktopWindow::create() {
  const WindowConfig& c = config_;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = gtk_window();
  gtk_window_set_title(w, c.title.c_str());
  gtk_window_set_default_size(w, std::max(1, int(c.width)), std::max(1, int(c.height)));
  gtk_window_set_resizable(w, c.resizable);
  gtk_window_set_decorated(w, c.decorations);
  gtk_window_set_deletable(w, c.closable);
  gtk_window_set_keep_above(w, c.always_on_top);
  gtk_window_set_keep_below(w, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, c.skip_taskbar);
  gtk_window_set_accept_focus(w, c.focusable);
  gtk_window_set_focus_on_map(w, c.focus && c.focusable);
  if (c.visible_on_all_workspaces) gtk_window_stick(w);
  if (c.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    }
  }
  ground_.attach(window_, c.transparent, c.background_color);
  // The heights as configured; each show fits them to the screen.
  asked_height_ = std::max(1, int(c.height));
  applied_ = configured_heights();
  set_geometry(applied_);
  if (c.x && c.y) {
    gtk_window_move(w, int(*c.x), int(*c.y));
  } else if (c.center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }

  // The bridge before the page's own scripts; the smoke report after them.
  // The guard goes first: it makes the top frame's posts carry this window's
  // token, so that posts from other frames (which see the same message
  // handler) are told apart and dropped. The three go into our own pages
  // only: a page of any other origin gets neither the bridge nor the token.
  content_ = webkit_user_content_manager_new();
  const gchar* const ours[] = {kOwnPagesPattern, nullptr};
  std::string guard = bridge_guard_script(token_);
  WebKitUserScript* guard_script =
      webkit_user_script_new(guard.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ours, nullptr);
  webkit_user_content_manager_add_script(content_, guard_script);
  webkit_user_script_unref(guard_script);
  WebKitUserScript* frames_script = webkit_user_script_new(kHiddenFramesScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, frames_script);
  webkit_user_script_unref(frames_script);
  std::string bridge = bridge_script(c.label);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ours, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  if (!app_.smoke_report_.empty()) {
    WebKitUserScript* report =
        webkit_user_script_new(kSmokeReportScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, ours, nullptr);
    webkit_user_content_manager_add_script(content_, report);
    webkit_user_script_unref(report);
  }
  g_signal_connect(content_, "script-message-received::pelu", G_CALLBACK(&DesktopWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, "pelu");

  // A page that shares another window's web process (its context too).
  WebKitWebView* related = nullptr;
  if (!c.web_process_of.empty()) {
    if (auto other = app_.get_window(c.web_process_of)) related = std::static_pointer_cast<DesktopWindow>(other)->webview_.view_;
  }
  WebKitWebView* view =
      related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             content_, nullptr))
              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context_,
                                             "user-content-manager", content_, nullptr));
  webview_.view_ = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, c.devtools.value_or(false));
  webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
  if (c.user_agent) webkit_settings_set_user_agent(settings, c.user_agent->c_str());
  if (draws_without_gpu(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), c.transparent)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (c.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  } else if (c.background_color) {
    GdkRGBA color{c.background_color->red / 255.0, c.background_color->green / 255.0,
                  c.background_color->blue / 255.0, c.background_color->alpha / 255.0};
    webkit_web_view_set_background_color(view, &color);
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(&DesktopWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&DesktopWindow::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&DesktopWindow::on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&DesktopWindow::on_focus), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&DesktopWindow::on_configure), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&DesktopWindow::on_scale), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&DesktopWindow::on_button), this);
  terminated_handler_ =
      g_signal_connect(view, "web-process-terminated", G_CALLBACK(&DesktopWindow::on_terminated), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&DesktopWindow::on_load), this);
  if (app_.has_plugin(PluginKind::Dialog)) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(&DesktopWindow::on_script_dialog), this);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(&DesktopWindow::on_decide_policy), this);
  g_signal_connect(view, "drag-motion", G_CALLBACK(&DesktopWindow::on_drag_motion), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&DesktopWindow::on_drag_drop), this);

  if (c.shows_when_drawn) {
    KeptOverlay::Hooks hooks;
    hooks.evaluate = [this](const std::string& script) { evaluate(script); };
    hooks.focus = [this] { focus_revealed(); };
    hooks.not_drawn = [this] { not_drawn(); };
    kept_ = std::make_unique<KeptOverlay>(c.label, c.fullscreen, c.focus && c.focusable, std::move(hooks));
    kept_->attach(window_, view);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, page_uri(c.url).c_str());
  if (c.maximized) gtk_window_maximize(w);
  if (c.fullscreen) gtk_window_fullscreen(w);
  if (c.visible) begin_show();
}

void DesktopWindow::set_geometry(const HeightRange& heights) {
  GdkGeometry hints{};
  int mask = 0;
  if (config_.min_width || heights.min) {
    hints.min_width = int(config_.min_width.value_or(0));
    hints.min_height = int(heights.min.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config_.max_width || heights.max) {
    hints.max_width = int(config_.max_width.value_or(G_MAXSHORT));
    hints.max_height = heights.max ? int(*heights.max) : G_MAXSHORT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(gtk_window(), nullptr, &hints, GdkWindowHints(mask));
}

std::optional<Monitor> DesktopWindow::frame_monitor(int height, PhysicalRect& frame) const {
  // Where the window's frame is, or where GTK will place it when shown.
  int x = 0, y = 0, width = 0, current = 0;
  gtk_window_get_position(gtk_window(), &x, &y);
  gtk_window_get_size(gtk_window(), &width, &current);
  frame = PhysicalRect{physical_position(x, y), physical_size(width, height)};
  return monitor_of(DesktopApp::read_monitors(), frame);
}

HeightRange DesktopWindow::configured_heights() const {
  auto limit = [](const std::optional<double>& value) -> std::optional<std::uint32_t> {
    if (!value) return std::nullopt;
    return std::uint32_t(std::max(0, int(*value)));
  };
  return {std::uint32_t(std::max(1, asked_height_)), limit(config_.min_height), limit(config_.max_height)};
}

HeightRange DesktopWindow::fitted_heights() {
  // The configured limits, not the ones fitted to an earlier screen.
  const HeightRange wanted = configured_heights();
  PhysicalRect frame;
  std::optional<Monitor> monitor = fits_screen() ? frame_monitor(int(wanted.height), frame) : std::nullopt;
  // Without a monitor (no area at all), only the window's own limits hold.
  if (!monitor) return fit_heights(wanted, Monitor{});
  // Desktop pixels are logical ones times the window's whole-number scale.
  const auto scale = std::uint32_t(std::max(1.0, scale_now()));
  auto up = [scale](std::optional<std::uint32_t> v) { return v ? std::optional(*v * scale) : std::nullopt; };
  auto down = [scale](std::optional<std::uint32_t> v) {
    return v ? std::optional(*v / scale) : std::nullopt;
  };
  HeightRange fitted = fit_heights({wanted.height * scale, up(wanted.min), up(wanted.max)}, *monitor);
  return {std::max<std::uint32_t>(1, fitted.height / scale), down(fitted.min), down(fitted.max)};
}

void DesktopWindow::apply_size(int width, const HeightRange& fitted) {
  if (fitted.min != applied_.min || fitted.max != applied_.max) set_geometry(fitted);
  const int height = int(fitted.height);
  // GTK gives a window the user cannot resize at least its content's natural
  // size (a web view's is 200 wide); the content's size request lets such a
  // window take a smaller size too.
  if (!config_.resizable && webview_.view_)
    gtk_widget_set_size_request(GTK_WIDGET(webview_.view_), width, height);
  gtk_window_resize(gtk_window(), width, height);
  applied_ = fitted;
  keep_inside(fitted.height);
}

void DesktopWindow::keep_inside(std::uint32_t height) {
  if (!fits_screen()) return;
  PhysicalRect frame;
  std::optional<Monitor> monitor = frame_monitor(int(height), frame);
  if (!monitor) return;
  const std::int32_t top = fit_top(frame.position.y, frame.size.height, *monitor);
  if (top == frame.position.y) return;
  const double scale = scale_now();
  gtk_window_move(gtk_window(), int(frame.position.x / scale), int(top / scale));
}

void DesktopWindow::window_event(WindowEvent event) {
  auto self = shared_from_this();  // a handler may destroy the window
  for (auto& handler : app_.builder_.window_event_handlers) {
    try {
      handler(app_, config_.label, event);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[shell] window-event handler failed: %s\n", e.what());
    }
  }
}

Status DesktopWindow::close() {
  return request([&] {
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    window_event(event);
    if (!event.close_prevented->load() && !destroyed_) {
      cancel_show();
      settle_.before_hide(window_);
      gtk_widget_destroy(window_);
    }
  });
}

Status DesktopWindow::start_dragging() {
  return request([&] {
    if (last_press_) {
      gtk_window_begin_move_drag(gtk_window(), gint(last_press_->button), gint(last_press_->root_x),
                                 gint(last_press_->root_y), last_press_->time);
      return;
    }
    int x = 0, y = 0;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_window(), 1, x, y, GDK_CURRENT_TIME);
  });
}

Result<std::optional<Monitor>> DesktopWindow::current_monitor() {
  Result<std::optional<Monitor>> monitor = kLoopStopped;
  app_.loop_.run_on_main([&] {
    if (destroyed_) {
      monitor = kWindowDestroyed;
      return;
    }
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkMonitor* found = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!found) {
      int x = 0, y = 0;
      gtk_window_get_position(gtk_window(), &x, &y);
      found = gdk_display_get_monitor_at_point(display, x, y);
    }
    std::optional<Monitor> described;
    if (found) described = DesktopApp::describe(found, DesktopApp::index_of(display, found));
    monitor = std::move(described);
  });
  return monitor;
}

Status DesktopWindow::emit(const std::string& event, const Json& payload) {
  if (app_.loop_.on_main_thread()) {
    if (destroyed_) return kWindowDestroyed;
    deliver_event(event, payload);
    return {};
  }
  // Queued behind earlier replies and events; the caller does not wait.
  std::weak_ptr<DesktopWindow> weak = weak_from_this();
  if (!app_.loop_.post([weak, event, payload] {
        if (auto self = weak.lock()) self->deliver_event(event, payload);
      })) {
    return kLoopStopped;
  }
  return {};
}

void DesktopWindow::handle_message(const std::string& posted) {
  // Where the message comes from is what the web view shows now, whatever
  // the message says: any other page gets no answer and runs nothing.
  if (!serving_own_page()) {
    if (!warned_origin_) {
      std::fprintf(stderr, "[shell] %s: bridge message from a page not of this program ignored\n",
                   config_.label.c_str());
      warned_origin_ = true;
    }
    return;
  }
  if (posted.size() < token_.size() || posted.compare(0, token_.size(), token_) != 0) {
    if (!warned_foreign_) {
      std::fprintf(stderr, "[shell] %s: bridge message from another frame ignored\n", config_.label.c_str());
      warned_foreign_ = true;
    }
    return;
  }
  std::string_view text(posted);
  text.remove_prefix(token_.size());
  BridgeMessage message = read_bridge_message(text);
  const Json& id = message.id;
  std::uint64_t generation = generation_;
  if (!message.error.empty()) {
    // Every call the page can be told about gets its answer; only a message
    // without a readable id has no one to answer.
    if (!id.is_null()) {
      send_reply(generation, id, false, message.error);
    } else {
      std::fprintf(stderr, "[shell] %s: %s (no call id)\n", config_.label.c_str(), message.error.c_str());
    }
    return;
  }
  Json args = std::move(message.args);
  const bool local = true;  // checked above

  if (message.command == kDrawnCommand) {
    const Json* request = args.is_object() && args.contains("request") ? &args["request"] : nullptr;
    const Json* width = args.is_object() && args.contains("width") ? &args["width"] : nullptr;
    const Json* height = args.is_object() && args.contains("height") ? &args["height"] : nullptr;
    if (request && request->is_number_unsigned() && width && width->is_number() && height && height->is_number()) {
      if (kept_) kept_->drawn(request->get<std::uint64_t>(), width->get<double>(), height->get<double>());
    }
    send_reply(generation, id, true, nullptr);
    return;
  }
  if (!app_.smoke_report_.empty() && message.command == kSmokeReportCommand) {
    Json answer = app_.smoke_report(config_.label, args, window_ && gtk_widget_get_visible(window_));
    send_reply(generation, id, true, answer);
    return;
  }
  if (!app_.smoke_report_.empty() && !app_.smoke_backend_.empty() && args.is_object() &&
      args.contains("supabaseUrl")) {
    args["supabaseUrl"] = app_.smoke_backend_;
    args["supabaseAnonKey"] = kSmokeAnonKey;
  }

  std::weak_ptr<DesktopWindow> weak = weak_from_this();
  MainLoop* loop = &app_.loop_;
  Resolver resolver([weak, loop, generation, id](bool ok, Json value) {
    auto deliver = [weak, generation, id, ok, value = std::move(value)] {
      if (auto self = weak.lock()) self->send_reply(generation, id, ok, value);
    };
    if (loop->on_main_thread()) {
      deliver();
    } else {
      loop->post(std::move(deliver));
    }
  });
  const bool listen = message.command == "plugin:event|listen";
  std::string listened = listen && args.is_object() ? args.value("event", std::string()) : std::string();
  Invocation invocation{message.command, std::move(args), config_.label, config_.label, local, resolver};
  route_invocation(app_, app_.builder_.invoke_handler, std::move(invocation));
  // After the answer: the page's handler is in place once it has it.
  if (listen && !listened.empty()) note_listening(listened);
}

void DesktopWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string copy = text ? text : "";
  g_free(text);
  auto keep = self->shared_from_this();
  try {
    self->handle_message(copy);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] bridge message failed: %s\n", e.what());
  }
}

gboolean DesktopWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  self->window_event(event);
  return event.close_prevented->load() ? TRUE : FALSE;
}

void DesktopWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  auto keep = self->shared_from_this();
  self->destroyed_ = true;
  if (self->kept_) self->kept_->detach();
  // A page's dialog still open is answered while its view is there.
  while (!self->script_dialogs_.empty()) self->close_script_dialog(self->script_dialogs_.front(), false);
  g_signal_handlers_disconnect_by_data(self->window_, self);
  if (self->webview_.view_) g_signal_handlers_disconnect_by_data(self->webview_.view_, self);
  if (self->content_) {
    g_signal_handlers_disconnect_by_data(self->content_, self);
    webkit_user_content_manager_unregister_script_message_handler(self->content_, "pelu");
    g_object_unref(self->content_);
    self->content_ = nullptr;
  }
  self->webview_.view_ = nullptr;
  self->window_ = nullptr;
  self->app_.remove_window(self->config_.label);
  WindowEvent event;
  event.kind = WindowEventKind::Destroyed;
  self->window_event(event);
}

gboolean DesktopWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  if (!event->in && g_get_monotonic_time() < self->keep_focus_until_ && gtk_widget_get_visible(self->window_)) {
    take_input_focus(self->window_);
    return FALSE;
  }
  WindowEvent focus;
  focus.kind = WindowEventKind::Focused;
  focus.focused = event->in != 0;
  self->window_event(focus);
  return FALSE;
}

gboolean DesktopWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  PhysicalPosition position = self->physical_position(event->x, event->y);
  PhysicalSize size = self->physical_size(event->width, event->height);
  if (self->last_position_ != position) {
    self->last_position_ = position;
    WindowEvent moved;
    moved.kind = WindowEventKind::Moved;
    moved.position = position;
    self->window_event(moved);
  }
  if (!self->destroyed_ && self->last_size_ != size) {
    self->last_size_ = size;
    WindowEvent resized;
    resized.kind = WindowEventKind::Resized;
    resized.size = size;
    self->window_event(resized);
  }
  return FALSE;
}

void DesktopWindow::on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  WindowEvent event;
  event.kind = WindowEventKind::ScaleFactorChanged;
  event.scale_factor = self->scale_now();
  self->window_event(event);
}

gboolean DesktopWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS) self->last_press_ = Press{event->button, event->x_root, event->y_root, event->time};
  return FALSE;
}

void DesktopWindow::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  auto keep = self->shared_from_this();
  ++self->generation_;
  // The page is gone: what is held for it waits for the next document's
  // listeners (after the reload), and no event is sent into the void.
  self->listened_.clear();
  TerminationReason why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? TerminationReason::Crashed
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? TerminationReason::ExceededMemoryLimit
                                                                               : TerminationReason::TerminatedByApi;
  // Said here, as the recovery's own line names only the kind of failure.
  std::fprintf(stderr, "[shell] %s: web process %s\n", self->config_.label.c_str(),
               why == TerminationReason::Crashed               ? "crashed"
               : why == TerminationReason::ExceededMemoryLimit ? "ended: over its memory limit"
                                                               : "ended by the program");
  // The page that ended listens to nothing: what is held for it waits for
  // the next one.
  self->listened_.clear();
  const std::uint64_t reloads = self->webview_.reloads_;
  self->webview_.fail(failure_kind_for(why));
  const bool reloaded = self->webview_.reloads_ != reloads;
  if (self->kept_ && self->webview_.view_) self->kept_->page_ended(reloaded);
  if (!self->kept_) self->page_gone_ = !reloaded;
}

void DesktopWindow::on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  // A new document: calls of the old one can no longer be answered, it
  // listens to nothing yet, and a request to report drawing goes to it again.
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->page_gone_ = false;
    ++self->generation_;
    self->listened_.clear();
    const char* uri = webkit_web_view_get_uri(view);
    self->committed_uri_ = uri ? uri : "";
  }
  if ((event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) && self->kept_) self->kept_->page_loaded(event);
}

// The pages' alert and confirm as native dialogs. The page waits for the
// answer; the program goes on meanwhile.
gboolean DesktopWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  auto dialogs = self->app_.dialogs();
  if (!dialogs.ok()) return FALSE;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
      type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    return FALSE;  // prompt: WebKit's own
  }
  const char* text = webkit_script_dialog_get_message(dialog);
  std::string message = text ? text : "";
  const std::string& title = self->app_.context_.product_name;
  self->script_dialogs_.push_back(webkit_script_dialog_ref(dialog));
  std::weak_ptr<DesktopWindow> weak = self->weak_from_this();
  auto close = [weak, dialog](bool confirmed) {
    if (auto window = weak.lock()) window->close_script_dialog(dialog, confirmed);
  };
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    (*dialogs)->message(title, message, [close](const Status&) { close(false); });
  } else {
    (*dialogs)->confirm(title, message,
                        [close](Result<bool> confirmed) { close(confirmed.ok() && *confirmed); });
  }
  return TRUE;
}

void DesktopWindow::close_script_dialog(WebKitScriptDialog* dialog, bool confirmed) {
  auto found = std::find(script_dialogs_.begin(), script_dialogs_.end(), dialog);
  if (found == script_dialogs_.end()) return;  // answered when its window went
  script_dialogs_.erase(found);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) {
    webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
  }
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

// A window follows navigations to our own pages only. Links that would open
// a new window, or Ctrl/Shift-clicked links, and e-mail or telephone links
// the user starts go to the desktop's default handler instead.
gboolean DesktopWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  Navigation navigation = navigation_of(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  NavigationVerdict verdict = decide_navigation(navigation);
  if (verdict == NavigationVerdict::Follow) return FALSE;
  webkit_policy_decision_ignore(decision);
  const std::string& uri = navigation.click.uri;
  if (verdict == NavigationVerdict::Refuse) {
    std::fprintf(stderr, "[shell] %s: navigation to %.200s refused\n", self->config_.label.c_str(),
                 uri.c_str());
    return TRUE;
  }
  auto opener = self->app_.opener();
  Status opened = opener.ok() ? (*opener)->open_url(uri) : Status(kNoOpener);
  if (!opened.ok()) std::fprintf(stderr, "[shell] %s\n", opened.error().c_str());
  return TRUE;
}

// Links and files dragged onto a window are refused while its
// dragDropEnabled is on; the page never sees them.
gboolean DesktopWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                       gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  if (!shell_takes_drop(self->config_.drag_drop_enabled, drag_targets(context))) return FALSE;
  // Said once per drag: the mark lives on the drag's own context (a later
  // drag's context may be made at the address of an earlier one).
  static constexpr const char* kRefusedMark = "pelu-drag-refused";
  if (!g_object_get_data(G_OBJECT(context), kRefusedMark)) {
    g_object_set_data(G_OBJECT(context), kRefusedMark, GINT_TO_POINTER(1));
    std::fprintf(stderr, "[shell] %s: dragged link or file refused\n", self->config_.label.c_str());
  }
  gdk_drag_status(context, GdkDragAction(0), time);
  return TRUE;
}

gboolean DesktopWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                     gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  if (!shell_takes_drop(self->config_.drag_drop_enabled, drag_targets(context))) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Pages of our scheme.

void finish_with(WebKitURISchemeRequest* request, const std::string& mime, std::string body, const std::string& csp) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<DesktopApp*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = uri && is_local_page(uri) ? asset_path(webkit_uri_scheme_request_get_path(request)) : std::nullopt;
  std::optional<Asset> asset;
  if (path && app->context_.asset && !app->builtin_page_only_) {
    try {
      asset = app->context_.asset(*path);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[shell] asset %s failed: %s\n", path->c_str(), e.what());
    }
  }
  if (!asset && path && *path == "/index.html") asset = Asset{"text/html; charset=utf-8", kBuiltinPageHtml, std::nullopt};
  if (!asset && path && *path == kBuiltinPageScriptPath) asset = Asset{"text/javascript; charset=utf-8", kBuiltinPageScript, std::nullopt};
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // An HTML page carries its own policy (its script hashes and a fresh style nonce).
  std::string csp = asset->security_policy.value_or(app->context_.security_policy);
  finish_with(request, asset->mime_type, std::move(asset->content), csp);
}

// ---------------------------------------------------------------------------

// A start that ends before it runs: a window with the reason, when a display
// can be opened, answered with OK or Escape; the start ends after it.
void show_start_failure(const std::string& product, const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), fmt::format("{} did not start", product).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

class DesktopRunner : public Runner {
 public:
  // `handed_over`: a second start whose command line went to the running
  // instance; its app is never shown and run() returns 0 at once.
  DesktopRunner(std::unique_ptr<DesktopApp> app, bool handed_over)
      : app_(std::move(app)), handed_over_(handed_over) {}

  App& app() override { return *app_; }

  int run() override {
    if (handed_over_) return 0;
    DesktopApp& app = *app_;
    std::vector<WindowConfig> initial = app.context_.windows;
    app.loop_.post([&app, initial] {
      for (const auto& config : initial) {
        if (!config.create) continue;
        auto window = app.create_window(config);
        if (!window.ok()) std::fprintf(stderr, "[shell] window %s: %s\n", config.label.c_str(), window.error().c_str());
      }
    });
    app.loop_.post([&app] {
      if (!app.builder_.setup) return;
      Status status = app.builder_.setup(app);
      if (!status.ok()) {
        std::fprintf(stderr, "error while running the application: %s\n", status.error().c_str());
        app.exit(1);
      }
    });
    app.loop_.post([&app] { app.open_handovers(); });
    // SIGTERM, SIGINT and SIGHUP end the program the way Quit does: an exit
    // with code 0 through the loop, so the exit handlers run.
    app.end_signals_.watch([&app] { app.exit(0); });
    if (app.builder_.on_display_lost) end_when_display_lost([&app] { app.builder_.on_display_lost(app); });
    app.loop_.run();
    // Requests from other threads return at once from here on, so that the
    // exit handler can wait for the threads still using the app.
    app.loop_.stop();
    // A second start from now on waits for this instance to end instead.
    if (app.listener_) app.listener_->stop_taking();
    if (app.builder_.on_exit) app.builder_.on_exit(app);
    app.shut_down();
    app.end_signals_.unwatch();
    if (app.restart_) {
      std::vector<char*> argv;
      for (auto& arg : app.args_) argv.push_back(arg.data());
      if (argv.empty()) argv.push_back(const_cast<char*>(app.executable_.c_str()));
      argv.push_back(nullptr);
      std::fflush(nullptr);
      ::execv("/proc/self/exe", argv.data());
      std::fprintf(stderr, "[shell] restart failed: %s\n", std::strerror(errno));
      return 1;
    }
    return app.exit_code_.load();
  }

 private:
  std::unique_ptr<DesktopApp> app_;
  bool handed_over_ = false;
};

}  // namespace

Result<std::unique_ptr<Runner>> build(Builder builder, AppContext context, Paths paths, std::vector<std::string> args) {
  bool single = std::find(builder.plugins.begin(), builder.plugins.end(), PluginKind::SingleInstance) !=
                builder.plugins.end();
  auto app = std::make_unique<DesktopApp>(std::move(builder), std::move(context), std::move(paths), std::move(args));

  // One copy per user and settings folder: a later start hands over before
  // it opens a display. A start that can neither run nor hand over says why
  // in a window and ends: a second copy would overwrite the first one's
  // settings and history.
  if (single) {
    const std::string& identifier = app->context_.identifier.empty() ? std::string("pelu") : app->context_.identifier;
    auto folder = instance_settings_folder(app->paths_.app_config_dir, identifier);
    std::error_code error;
    std::string cwd = std::filesystem::current_path(error).string();
    DesktopApp* raw = app.get();
    InstanceClaim claim;
    if (folder) {
      claim = claim_instance(identifier, *folder, format_handover(cwd, app->args_),
                             [raw](Handover handover) { raw->take_handover(std::move(handover)); });
    } else {
      claim.detail = "neither the settings folder nor the home folder is known";
    }
    switch (claim.outcome) {
      case ClaimOutcome::HandedOver: return std::unique_ptr<Runner>(new DesktopRunner(std::move(app), true));
      case ClaimOutcome::First:
        if (!claim.detail.empty()) std::fprintf(stderr, "[single-instance] %s\n", claim.detail.c_str());
        app->listener_ = std::move(claim.listener);
        break;
      default: {
        const std::string& product = app->context_.product_name.empty() ? identifier : app->context_.product_name;
        // Several refused starts show one window.
        if (takes_refusal_window()) {
          show_start_failure(product, claim_failure_text(claim, product));
        } else {
          std::fprintf(stderr, "%s (A window already says so.)\n", claim_failure_text(claim, product).c_str());
        }
        return Err{fmt::format("single instance: {}", claim.detail)};
      }
    }
  }

  g_set_prgname(app->context_.identifier.empty() ? "pelu" : app->context_.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Err{"cannot open the display (is DISPLAY set?)"};
  if (!app->context_.product_name.empty()) g_set_application_name(app->context_.product_name.c_str());

  app->web_context_ = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(app->web_context_, kPageScheme, &serve_page, app.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->web_context_);
  // A secure context (Web Crypto) whose module scripts load like any same-origin script.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  app->make_plugins();
  return std::unique_ptr<Runner>(new DesktopRunner(std::move(app), false));
}

}  // namespace pelu::shell::gtk
