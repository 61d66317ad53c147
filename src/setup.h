// The setup routine's steps, in their fixed order: logging and the panic hook,
// LogWriterGuard, the URL scheme, LaunchTime, AiServiceState, the start-up
// shortcuts, the clipboard watch, the tray, the OCR warm-up, the start flag
// ("--minimized"), keep_open and ghost_always_on_top, the start-with-the-system
// migration and the main window's crash recovery.
//
// `setup_application` (lib.h) runs `run_setup` with `default_setup_steps()`
// on the event-loop thread; tests pass their own steps to see the order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/shell.h"

namespace pelu {

// Managed state: the start time in whole Unix seconds (0 for a clock before
// 1970). The window-event handler ignores focus loss of "main" during the
// first 3 seconds after it.
struct LaunchTime {
  std::uint64_t seconds = 0;
};

inline constexpr const char* kDeepLinkScheme = "pelu";
inline constexpr const char* kMinimizedArgument = "--minimized";

struct SetupSteps {
  std::function<void(shell::App&)> logging;             // 1-3
  std::function<void(shell::App&)> url_scheme;          // 4
  std::function<std::uint64_t()> clock_seconds;         // 5
  std::function<void(shell::App&)> ai_service_state;    // 6
  std::function<void(shell::App&)> shortcuts;           // 7, to completion
  std::function<Status(shell::App&)> clipboard_watch;   // 8: starts the thread
  std::function<Status(shell::App&)> tray;              // 9
  std::function<void(shell::App&)> ocr_warmup;          // 10
  std::function<bool(shell::App&)> read_keep_open;      // 12
  std::function<bool(shell::App&)> read_ghost_always_on_top;  // 13
  std::function<void(shell::App&)> migrate;             // 14
  std::function<void(shell::Window&)> attach_recovery;  // 15
};

SetupSteps default_setup_steps();

// Runs the steps in order; fails only with the tray's error, after which no
// later step runs.
Status run_setup(shell::App& app, const SetupSteps& steps);

// Whether an argument equals "--minimized" exactly.
bool started_minimized(const std::vector<std::string>& args);

// Registers the scheme "pelu" for the running executable with the platform's
// registrar; a failure is ignored without a message.
void register_url_scheme(shell::App& app);

}  // namespace pelu
