// The application shell: the one surface through which the system's own code
// reaches windows, pages, events, managed state, the tray and the plug-ins.
//
// Two backends implement it: the desktop backend (GTK 3 + WebKitGTK, under
// shell/gtk/) and the headless backend (shell/headless/), which records every
// request and event for tests. The system's code sees only this header.
//
// Threads: the shell's event loop runs on the main thread. Every request to a
// window may be made from any thread; it is queued to the event loop and the
// caller waits for its outcome (a request made on the loop thread runs at once).
// Events may be emitted from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace pelu::shell {

// ---------------------------------------------------------------------------
// Geometry

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalRect area;       // the whole monitor
  PhysicalRect work_area;  // without panels and docks
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// ---------------------------------------------------------------------------
// Window configuration

struct Color {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Color&) const = default;
};

// How a window is made. Field names follow the camelCase configuration keys
// (see window_config_from_json); fields the desktop toolkit has no use for
// are kept so that a configuration reads back unchanged.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<Json> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Pelu";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<std::string> theme;
  std::string title_bar_style = "Visible";
  std::optional<Json> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<Json> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<std::string> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<Json> data_store_identifier;
  std::string scroll_bar_style = "Default";
  // Set by the program, not a configuration key: the window comes on the
  // screen only once its page has reported that it drew what it shows now
  // (see Window::show).
  bool shows_when_drawn = false;
  // Set by the program, not a configuration key: the label of a window made
  // before whose web process the page shares (its own when empty, or when no
  // such window is there).
  std::string web_process_of;
};

// ---------------------------------------------------------------------------
// Window events, delivered on the event-loop thread to every listener.

enum class WindowEventKind {
  Focused,            // focused = true or false
  CloseRequested,     // call prevent_close() to keep the window
  Moved,              // position
  Resized,            // size
  ScaleFactorChanged, // scale_factor
  Destroyed,
  ThemeChanged,
  NotShown,           // a window that shows when drawn went unseen: its page did not draw in time
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Focused;
  bool focused = false;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  // Set by a listener of CloseRequested to keep the window open.
  std::shared_ptr<std::atomic<bool>> close_prevented = std::make_shared<std::atomic<bool>>(false);
  void prevent_close() const { close_prevented->store(true); }
};

// ---------------------------------------------------------------------------
// The platform web view of a window (crash recovery).

enum class WebViewFailureKind {
  BrowserProcessExited = 0,
  RenderProcessExited = 1,
  RenderProcessUnresponsive = 2,
  FrameRenderProcessExited = 3,
  UtilityProcessExited = 4,
  SandboxHelperProcessExited = 5,
  GpuProcessExited = 6,
  PpapiPluginProcessExited = 7,
  PpapiBrokerProcessExited = 8,
  UnknownProcessExited = 9,
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Registers a handler of web-process failures; it runs on the event loop.
  virtual Status on_process_failed(std::function<void(WebViewFailureKind)> handler) = 0;
  virtual Status reload() = 0;
};

// ---------------------------------------------------------------------------
// A window, found by its label. Every method is a request to the event loop.

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  // A window may come on the screen a little after show() returns (a
  // see-through one first takes its picture of the screen beneath; one that
  // `shows_when_drawn` is mapped unseen, and is seen, with the focus asked
  // of it, only once its page has reported drawing what it shows now; a page
  // that does not within a short bound leaves it hidden, with the event
  // NotShown); it counts as visible from the request on, a focus asked
  // meanwhile follows it, and a hide or destroy meanwhile calls it off.
  virtual Status show() = 0;
  virtual Status hide() = 0;
  // How many shows have been asked of this window so far, of a visible one
  // too, refused ones included: whoever looked earlier can tell by it that a
  // show was asked since.
  virtual std::uint64_t show_requests() const = 0;
  virtual Status set_focus() = 0;
  virtual Status set_size(PhysicalSize size) = 0;
  virtual Status set_logical_size(LogicalSize size) = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  virtual Status start_dragging() = 0;
  virtual Status minimize() = 0;
  virtual Status toggle_maximize() = 0;
  // Asks to close: listeners see CloseRequested and may prevent it.
  virtual Status close() = 0;
  // Destroys the window without a close request.
  virtual Status destroy() = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_always_on_top() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalPosition> inner_position() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::string> title() = 0;

  // Sends an event to this window's page only.
  virtual Status emit(const std::string& event, const Json& payload) = 0;
  // Runs `fn` with the platform web view on the event loop; returns once it ran.
  virtual Status with_webview(std::function<void(WebView&)> fn) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// ---------------------------------------------------------------------------
// Invocations from pages.

// Delivers exactly one answer to the calling page; later answers are ignored.
// Safe to use from any thread.
class Resolver {
 public:
  explicit Resolver(std::function<void(bool ok, Json value)> deliver);
  void resolve(Json value) const;
  void reject(Json error) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  Json args = Json::object();
  std::string window_label;
  std::string webview_label;
  bool from_local_page = true;  // served from the embedded assets
  Resolver resolver;
};

class App;

// The system's command handler: returns false when it does not know the
// command; the shell then rejects the call with "Command {} not found".
using CommandHandler = std::function<bool(App&, Invocation&)>;
using WindowEventHandler = std::function<void(App&, const std::string& label, const WindowEvent&)>;
using SetupHandler = std::function<Status(App&)>;

// ---------------------------------------------------------------------------
// Plug-ins, in the order the run routine adds them.

enum class PluginKind {
  Opener,
  DeepLink,
  SingleInstance,
  GlobalShortcut,
  Store,
  Clipboard,
  Dialog,
  FileSystem,
  Autostart,
  Updater,
  Process,
};
const char* plugin_name(PluginKind kind);

// A global shortcut as the platform registers it: modifier bits and a key code
// name ("KeyZ", "Digit1", "F5", "Space", ...).
struct Accelerator {
  static constexpr std::uint32_t kShift = 1, kControl = 2, kAlt = 4, kSuper = 8;
  std::uint32_t modifiers = 0;
  std::string key;
  bool operator==(const Accelerator&) const = default;
  bool operator<(const Accelerator& o) const {
    return modifiers != o.modifiers ? modifiers < o.modifiers : key < o.key;
  }
};
enum class ShortcutState { Pressed, Released };

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual Status register_shortcut(const Accelerator& accelerator,
                                   std::function<void(const Accelerator&, ShortcutState)> handler) = 0;
  virtual Status unregister(const Accelerator& accelerator) = 0;
  virtual Status unregister_all() = 0;
  virtual bool is_registered(const Accelerator& accelerator) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<std::string> read_text() = 0;
  virtual Status write_text(const std::string& text) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(const std::string& url) = 0;
};

// Message boxes. A call shows the box and returns without waiting for the
// user (the program goes on, and can end, while a box is open); `done` runs
// once with the answer, on the event loop, or with the error when no box
// can be shown. A box still open when the program ends is never answered.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void message(const std::string& title, const std::string& text,
                       std::function<void(Status)> done) = 0;
  // Answers true for OK, false for Cancel or a box closed otherwise.
  virtual void confirm(const std::string& title, const std::string& text,
                       std::function<void(Result<bool>)> done) = 0;
  // Shows a box with OK and waits until the user closes it (OK, Escape or
  // its close button), or `still_true` (when given) answers false: for what
  // the user must read before the program ends, after its event loop has
  // ended. A signal that ends the program (SIGTERM, SIGINT, SIGHUP) closes
  // it, and once one came, the one that began the end among them, no box is
  // shown: the end waits for no answer. Main thread. Fails when no box can
  // be shown or a signal ended it.
  virtual Status notice(const std::string& title, const std::string& text, std::function<bool()> still_true) = 0;
};

// Start with the system: the entry carries the launch arguments of the builder.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

// Self-update: checks the signed manifest and installs what it names.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;  // the manifest's publication date, as it gave it
  std::optional<std::string> body;  // the release notes
  Json raw_json;                    // the whole manifest
};
// Download progress: Started (with the announced length, if any), then one
// Progress per piece received, then Finished.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::uint64_t chunk_length = 0;
  std::optional<std::uint64_t> content_length;
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;
class Updater {
 public:
  virtual ~Updater() = default;
  // Asks the update endpoints; none when the installed version is current.
  // The update found is held for the download.
  virtual Result<std::optional<UpdateInfo>> check() = 0;
  // Downloads the held update and verifies its signature; keeps it for install().
  virtual Status download(const DownloadProgress& progress) = 0;
  // Starts the downloaded, verified installer and ends the program.
  virtual Status install() = 0;
  virtual Status download_and_install(const DownloadProgress& progress) = 0;
  // Runs `job` on the updater's own thread, one job at a time in order, so
  // that network waits never block the event loop.
  virtual void post(std::function<void()> job) = 0;
};

// Tray icon with a menu of text items.
struct TrayMenuItem {
  std::string id;
  std::string text;
};
enum class TrayClick { Left, Right, Middle, Double };
struct TrayConfig {
  std::string id = "main";
  std::string tooltip;
  std::vector<std::uint8_t> icon_rgba;  // may be empty: the application icon
  std::uint32_t icon_width = 0, icon_height = 0;
  std::vector<TrayMenuItem> menu;
  bool show_menu_on_left_click = true;
  std::function<void(App&, const std::string& item_id)> on_menu_item;
  std::function<void(App&, TrayClick)> on_click;
};

// Where the program keeps its files.
struct Paths {
  std::optional<std::filesystem::path> app_data_dir;    // roaming data of this identifier
  std::optional<std::filesystem::path> app_config_dir;  // settings folder of this identifier
  // Local (not roaming) data of this identifier: $XDG_DATA_HOME/<id>.
  std::optional<std::filesystem::path> app_local_data_dir;
  // The folder that relative resource paths ("resources/...") are resolved
  // against: the executable's folder.
  std::optional<std::filesystem::path> resource_dir;
  std::filesystem::path temp_dir;
  std::filesystem::path executable;
};

// ---------------------------------------------------------------------------
// The application context the shell is built from.

struct PermissionCheck {
  // Returns empty when `command` ("plugin:NAME|CMD") may run for the caller,
  // else the refusal text.
  std::function<std::optional<std::string>(const Invocation&)> check;
};

struct Asset {
  std::string mime_type;
  std::string content;  // decoded bytes
  // The content security policy to send with this file (HTML pages, each
  // with its own nonce); none: send `AppContext::security_policy`.
  std::optional<std::string> security_policy;
};

struct AppContext {
  std::string identifier;      // "com.morvanta.pelu"
  std::string product_name;    // "Pelu"
  std::string version;
  std::string deep_link_scheme;  // "pelu"
  std::string security_policy;   // the page's content security policy
  std::vector<WindowConfig> windows;  // windows made at start ("main")
  // Looks up an embedded front-end file by path ("/index.html").
  std::function<std::optional<Asset>(const std::string& path)> asset;
  PermissionCheck permissions;
  // Extra settings of plug-ins (updater endpoints and key, opener scope, ...).
  Json plugin_config = Json::object();
};

// ---------------------------------------------------------------------------
// The running application. Shared by reference; every method is thread-safe.

class App {
 public:
  virtual ~App() = default;

  virtual const AppContext& context() const = 0;
  virtual const Paths& paths() const = 0;
  virtual const std::vector<std::string>& args() const = 0;

  // Windows.
  virtual WindowPtr get_window(const std::string& label) = 0;
  virtual std::vector<WindowPtr> windows() = 0;
  virtual Result<WindowPtr> create_window(const WindowConfig& config) = 0;
  virtual Result<std::optional<Monitor>> monitor_from_point(double x, double y) = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  // Events to every window, or to the window with that label.
  virtual Status emit(const std::string& event, const Json& payload) = 0;
  virtual Status emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;
  // Events to every window whose payload is JSON text written already (by a
  // writer with its own number form); the text reaches the pages unchanged.
  // Fails when the text is not JSON. The default parses it and emits the value.
  virtual Status emit_json(const std::string& event, const std::string& payload_json);
  // Events to every window, where the page of window `held_for` gets it only
  // once it listens to `event` (it asked "plugin:event|listen"): until then,
  // and after a reload until it listens again, the events are kept for it in
  // order. For what must not be lost while that page starts. The default
  // emits at once (a backend whose pages always listen).
  virtual Status emit_when_listening(const std::string& held_for, const std::string& event, const Json& payload);

  // Returns once the program's own windows hidden since the screen was last
  // pictured are off the screen and what lay beneath them has been drawn
  // again, where no compositing manager runs (a wait bounded in time); at
  // once otherwise. For a picture of the screen; any thread but the loop's.
  virtual void wait_for_settled_screen() {}

  // Runs `fn` on the event loop and returns at once.
  virtual void dispatch(std::function<void()> fn) = 0;
  // Runs `fn` on the event loop and waits for it (runs inline on the loop).
  virtual void run_on_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // Ends the event loop and the process with `code`; restart starts the
  // program anew with the same arguments first.
  virtual void exit(int code) = 0;
  virtual void restart() = 0;

  // Tray.
  virtual Status create_tray(TrayConfig config) = 0;

  // Plug-ins. A plug-in the backend does not have answers a clear error.
  virtual Result<GlobalShortcuts*> global_shortcuts() = 0;
  virtual Result<Clipboard*> clipboard() = 0;
  virtual Result<Opener*> opener() = 0;
  virtual Result<Dialogs*> dialogs() = 0;
  virtual Result<Autostart*> autostart() = 0;
  virtual Result<Updater*> updater() = 0;

  // Managed state, one value per type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto found = state_.find(std::type_index(typeid(T)));
    return found == state_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

// ---------------------------------------------------------------------------
// Assembling the shell (the run routine).

struct Builder {
  std::vector<PluginKind> plugins;  // in the order added
  std::vector<std::string> autostart_args;
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
  std::vector<WindowEventHandler> window_event_handlers;
  SetupHandler setup;
  CommandHandler invoke_handler;
  // Runs once on the loop thread after the event loop has ended, before the
  // process exits or restarts.
  std::function<void(App&)> on_exit;
  // Runs when the display goes away, on the thread that found it gone, just
  // before the process ends with code 1: no window, box or loop works any
  // more, and on_exit does not run.
  std::function<void(App&)> on_display_lost;

  Builder& plugin(PluginKind kind) {
    plugins.push_back(kind);
    return *this;
  }
};

// A built shell: `run` enters the event loop and returns the exit code when it ends.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual App& app() = 0;
  virtual int run() = 0;
};

// The script the backends inject into every page before its own scripts.
std::string bridge_script(const std::string& window_label);

}  // namespace pelu::shell
