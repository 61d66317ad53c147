/*
 * Builds the table of start-up steps and runs it in a fixed order on the application. An empty
 * step is skipped or replaced by a default value, so a caller can supply just the steps it needs.
 * A clipboard watch that fails to start is only reported, while a tray failure ends the setup. The
 * results live on as managed state, the KEEP_OPEN flag and the main window's settings.
 */
#include "setup.h"

#include <chrono>
#include <cstdio>

#include "autostart_migration.h"
#include "clipboard_watch.h"
#include "commands/ai_commands.h"
#include "core_seams.h"
#include "logging.h"
#include "main_window.h"
#include "platform/platform_layers.h"
#include "store/settings.h"
#include "tray.h"
#include "webview_recovery.h"
#include "window_flags.h"

namespace pelu {
namespace {

std::uint64_t unix_seconds_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A negative count cast to unsigned would wrap to a huge time, so a clock before 1970 gives 0.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Steps 1-3: the log file and writer, the panic hook, LogWriterGuard.
void setup_logging(shell::App& app) {
  auto guard = logging::init_logging(app);
  logging::install_panic_hook();
  // Managed state keeps the guard beyond the end of this function.
  app.manage<logging::LogWriterGuard>(std::make_shared<logging::LogWriterGuard>(logging::LogWriterGuard{std::move(guard)}));
}

// Calling an empty std::function would throw std::bad_function_call, hence the test.
template <class F, class... A>
void run_if(const F& step, A&&... args) {
  if (step) step(std::forward<A>(args)...);
}

}  // namespace

bool started_minimized(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == kMinimizedArgument) return true;
  }
  return false;
}

void register_url_scheme(shell::App& app) {
  auto registrar = platform::platform_layers(app).register_url_scheme;
  // A platform layer without a registrar leaves the scheme unregistered, and setup goes on.
  if (!registrar) return;
  const auto& context = app.context();
  platform::UrlSchemeRegistration registration{
      kDeepLinkScheme, context.identifier.empty() ? std::string("com.morvanta.pelu") : context.identifier,
      app.paths().executable};
  (void)registrar(registration);
}

SetupSteps default_setup_steps() {
  SetupSteps steps;
  steps.logging = setup_logging;
  steps.url_scheme = [](shell::App& app) { register_url_scheme(app); };
  steps.clock_seconds = unix_seconds_now;
  steps.ai_service_state = [](shell::App& app) { commands::register_ai_service_state(app); };
  steps.shortcuts = seams::register_shortcuts_at_startup;
  steps.clipboard_watch = start_clipboard_watch;
  steps.tray = [](shell::App& app) { return build_tray(app); };
  steps.ocr_warmup = seams::spawn_ocr_warmup;
  steps.read_keep_open = store::read_keep_open;
  steps.read_ghost_always_on_top = store::read_ghost_always_on_top;
  steps.migrate = [](shell::App& app) { migrate_autostart_entries(app); };
  steps.attach_recovery = attach_webview_recovery;
  return steps;
}

Status run_setup(shell::App& app, const SetupSteps& steps) {
  run_if(steps.logging, app);
  run_if(steps.url_scheme, app);
  // LaunchTime is managed even without a clock step, with 0 seconds.
  app.manage<LaunchTime>(std::make_shared<LaunchTime>(LaunchTime{steps.clock_seconds ? steps.clock_seconds() : 0}));
  run_if(steps.ai_service_state, app);
  run_if(steps.shortcuts, app);
  if (steps.clipboard_watch) {
    if (Status started = steps.clipboard_watch(app); !started.ok()) {
      std::fprintf(stderr, "[clipboard] watch thread not started (%s) — clipboard pulse unavailable\n",
                   started.error().c_str());
    }
  }
  if (steps.tray) {
    // Returning here leaves the start flag, KEEP_OPEN, the migration and the crash recovery
    // untouched.
    if (Status built = steps.tray(app); !built.ok()) return built;
  }
  run_if(steps.ocr_warmup, app);
  publish_show_main_on_start(!started_minimized(app.args()));
  KEEP_OPEN.exchange(steps.read_keep_open ? steps.read_keep_open(app) : false);
  // Only a stored false acts, by turning always-on-top off; true or an absent step leaves the
  // window as it is.
  if (steps.read_ghost_always_on_top && !steps.read_ghost_always_on_top(app)) set_main_always_on_top(app, false);
  run_if(steps.migrate, app);
  // Recovery needs an existing main window; without one the step is skipped and setup still
  // succeeds.
  if (auto main = app.get_window(kMainWindowLabel); main && steps.attach_recovery) steps.attach_recovery(*main);
  return {};
}

}  // namespace pelu
