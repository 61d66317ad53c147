// Crash recovery of the windows' web views: when a page's render process
// exits, the page is reloaded, at most once in 30 seconds per window label;
// every other kind of failure is only written to standard error. Owns
// `LAST_RELOAD`, the process-wide map from label to its last reload.
//
// Callers: the setup routine (window "main") and ensure_window (every window
// it creates). Handlers run on the event-loop thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace pelu {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::seconds kReloadGuard{30};

// The label of each window's last successful reload, under one mutex.
struct ReloadGuard {
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> last_reload;
};

// The process-wide map (`LAST_RELOAD`).
ReloadGuard& last_reload();

// "RENDER_PROCESS_EXITED", ..., "UNMAPPED" for a value outside the table.
std::string_view failure_kind_name(shell::WebViewFailureKind kind);

// The handler's body for one failure of the web view of `label`: reloads for
// kinds 1 and 3 unless the label reloaded less than 30 s before (by `clock`),
// and writes the matching "[webview-recovery]" line.
void on_webview_process_failed(const std::string& label, shell::WebViewFailureKind kind, shell::WebView& webview,
                               ReloadGuard& guard, const MonotonicClock& clock);

// Hooks the window's web view; the handler uses the process-wide map and the
// steady clock. Writes the "with_webview dispatch failed" line when the
// request cannot be made.
void attach_webview_recovery(shell::Window& window);

}  // namespace pelu
