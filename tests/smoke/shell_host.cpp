// A small program on the desktop shell for the smoke tests of the backend
// itself: the application's window configuration with stand-in handlers that
// behave like the application's own (second start -> "deep-link-received"
// per argument, tray left click toggles "main", "quit" exits 0, a render
// process exit reloads once per 30 s, Ctrl+Alt+Z reports itself), so the
// backend can be checked under Xvfb without the rest of the system. With
// "--no-drag-drop" its windows have dragDropEnabled off.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/app_config.h"
#include "shell/gtk/gtk_shell.h"

using namespace pelu;
using namespace pelu::shell;

namespace {

// Registers a failure handler on the web view of one window; a label with no window is passed over
// without a message. The handler and its reload time belong to one call, so each label gets a
// guard of its own.
void attach_recovery(App& app, const std::string& label) {
  auto window = app.get_window(label);
  if (!window) return;
  (void)window->with_webview([label](WebView& view) {
    WebView* target = &view;
    // Empty until the first successful reload, so a first exit is never suppressed. It sits behind
    // a shared pointer because the handler captures by value: copies of the handler must see the
    // same time, and a plain captured value would be const inside the lambda.
    auto last = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    (void)view.on_process_failed([label, target, last](WebViewFailureKind kind) {
      if (kind != WebViewFailureKind::RenderProcessExited) {
        std::fprintf(stderr, "[webview-recovery] %s: kind=%d -> log-only\n", label.c_str(), int(kind));
        return;
      }
      // The steady clock keeps the guard independent of changes to the wall clock.
      auto now = std::chrono::steady_clock::now();
      // The 30 seconds run from the last successful reload, and a suppressed exit does not extend
      // them. With a reload at 0 s, an exit at 10 s is dropped and one at 31 s reloads again.
      if (*last && now - **last < std::chrono::seconds(30)) {
        std::fprintf(stderr, "[webview-recovery] %s: kind=RENDER_PROCESS_EXITED -> reload suppressed (crash-loop guard)\n",
                     label.c_str());
        return;
      }
      // Only a reload that reports success sets the time; after a failed one the next exit may try
      // again at once.
      if (target->reload().ok()) {
        *last = now;
        std::fprintf(stderr, "[webview-recovery] %s: kind=RENDER_PROCESS_EXITED -> reload\n", label.c_str());
      }
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bool minimized = std::find(args.begin(), args.end(), "--minimized") != args.end();

  Builder builder;
  for (auto kind : {PluginKind::Opener, PluginKind::DeepLink, PluginKind::SingleInstance, PluginKind::GlobalShortcut,
                    PluginKind::Store, PluginKind::Clipboard, PluginKind::Dialog, PluginKind::FileSystem,
                    PluginKind::Autostart, PluginKind::Updater, PluginKind::Process}) {
    builder.plugin(kind);
  }
  builder.autostart_args = {"--minimized"};
  builder.on_second_instance = [](App& app, const std::vector<std::string>& handed, const std::string&) {
    std::fprintf(stderr, "[host] hand-over of %zu arguments\n", handed.size());
    if (auto main = app.get_window("main")) {
      (void)main->show();
      (void)main->set_focus();
    }
    // One event per argument, unfiltered, so an ordinary flag also arrives as a deep link event.
    for (const auto& arg : handed) (void)app.emit("deep-link-received", Json(arg));
  };
  // Window events as the page can see them (focus, moves and sizes of "main").
  builder.window_event_handlers.push_back([](App& app, const std::string& label, const WindowEvent& event) {
    if (label != "main") return;
    switch (event.kind) {
      case WindowEventKind::Focused:
        (void)app.emit("pelu-smoke-event", Json{{"focused", event.focused}});
        break;
      case WindowEventKind::Moved:
        (void)app.emit("pelu-smoke-event", Json{{"moved", {event.position.x, event.position.y}}});
        break;
      case WindowEventKind::Resized:
        (void)app.emit("pelu-smoke-event", Json{{"resized", {event.size.width, event.size.height}}});
        break;
      default:
        break;
    }
  });
  builder.invoke_handler = [](App&, Invocation& invocation) {
    // Hands the arguments back unchanged; any other command returns false with the resolver
    // untouched.
    if (invocation.command == "echo") {
      invocation.resolver.resolve(invocation.args);
      return true;
    }
    return false;
  };
  // The steps differ in weight: a tray that cannot be made ends the setup with its error, while a
  // missing shortcut service or a refused shortcut leaves the rest to go on.
  builder.setup = [minimized](App& app) -> Status {
    TrayConfig tray;
    tray.tooltip = "Pelu";
    tray.show_menu_on_left_click = false;
    tray.menu = {{"settings", "Settings"}, {"restart", "Restart"}, {"quit", "Quit"}};
    tray.on_menu_item = [](App& app, const std::string& id) {
      if (id == "quit") app.exit(0);
      if (id == "restart") app.restart();
    };
    tray.on_click = [](App& app, TrayClick click) {
      if (click == TrayClick::Middle) {
        // The clipboard from a worker thread: read what is there, then write.
        std::thread([&app] {
          auto clipboard = app.clipboard();
          if (!clipboard.ok()) return;
          // The read comes before the write, so the first event carries the earlier content and
          // not the text written here.
          auto text = (*clipboard)->read_text();
          (void)app.emit("pelu-smoke-event", Json{{"clipboard", text.ok() ? *text : "error: " + text.error()}});
          Status written = (*clipboard)->write_text("written by pelu");
          (void)app.emit("pelu-smoke-event", Json{{"written", written.ok()}});
        }).detach();
        return;
      }
      if (click != TrayClick::Left) return;
      auto main = app.get_window("main");
      if (!main) return;
      auto visible = main->is_visible();
      // A failed visibility query counts as hidden, so the click then shows the window.
      if (visible.ok() && *visible) {
        (void)main->hide();
        return;
      }
      (void)main->show();
      (void)main->set_focus();
      (void)app.emit("ghost-shown", nullptr);
    };
    if (Status made = app.create_tray(std::move(tray)); !made.ok()) return made;
    if (auto shortcuts = app.global_shortcuts(); shortcuts.ok()) {
      Accelerator summon{Accelerator::kControl | Accelerator::kAlt, "KeyZ"};
      Status grabbed = (*shortcuts)->register_shortcut(summon, [&app](const Accelerator&, ShortcutState state) {
        // The release is ignored, so a press and its release give one event.
        if (state == ShortcutState::Pressed) (void)app.emit("pelu-smoke-event", Json{{"shortcut", "Ctrl+Alt+KeyZ"}});
      });
      if (!grabbed.ok()) std::fprintf(stderr, "[shortcut] %s\n", grabbed.error().c_str());
    }
    (void)minimized;
    attach_recovery(app, "main");
    return {};
  };

  // A configuration that cannot be built ends with 101, a backend that cannot be built with 1, so
  // the exit code tells these two apart.
  auto context = app::build_app_context();
  if (!context.ok()) return 101;
  // "--no-drag-drop": the windows leave drops to their web views.
  if (std::find(args.begin(), args.end(), "--no-drag-drop") != args.end()) {
    // Has to happen before the context is moved into the build below.
    for (auto& window : context.value().windows) window.drag_drop_enabled = false;
  }
  Paths paths;
  paths.temp_dir = "/tmp";
  paths.executable = "/proc/self/exe";
  auto runner = gtk::build(std::move(builder), std::move(context).value(), paths, args);
  if (!runner.ok()) {
    std::fprintf(stderr, "error while running the application: %s\n", runner.error().c_str());
    return 1;
  }
  return (*runner)->run();
}
