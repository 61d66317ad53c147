/*
 * Reloads a window's page after its render process exits and logs what was done. Attaching
 * registers a handler on the web view; each failure then passes a filter by kind, a per-label time
 * check and the reload itself. The time of a successful reload goes into a shared map, which the
 * next failure of that label is checked against.
 */
#include "webview_recovery.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>

namespace pelu {
namespace {

void write_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

ReloadGuard& last_reload() {
  static ReloadGuard guard;
  return guard;
}

std::string_view failure_kind_name(shell::WebViewFailureKind kind) {
  // Indexed by the numeric value of the kind, so the order must follow the enumerators of
  // shell::WebViewFailureKind.
  static constexpr std::array<std::string_view, 10> kNames = {
      "BROWSER_PROCESS_EXITED",        "RENDER_PROCESS_EXITED",       "RENDER_PROCESS_UNRESPONSIVE",
      "FRAME_RENDER_PROCESS_EXITED",   "UTILITY_PROCESS_EXITED",      "SANDBOX_HELPER_PROCESS_EXITED",
      "GPU_PROCESS_EXITED",            "PPAPI_PLUGIN_PROCESS_EXITED", "PPAPI_BROKER_PROCESS_EXITED",
      "UNKNOWN"};
  auto value = static_cast<int>(kind);
  if (value < 0 || value >= static_cast<int>(kNames.size())) return "UNMAPPED";
  return kNames[static_cast<std::size_t>(value)];
}

void on_webview_process_failed(const std::string& label, shell::WebViewFailureKind kind, shell::WebView& webview,
                               ReloadGuard& guard, const MonotonicClock& clock) {
  std::string_view name = failure_kind_name(kind);
  if (kind != shell::WebViewFailureKind::RenderProcessExited &&
      kind != shell::WebViewFailureKind::FrameRenderProcessExited) {
    write_line(fmt::format("[webview-recovery] {}: kind={} -> log-only", label, name));
    return;
  }
  bool allowed;
  {
    // Held for the lookup alone and released before the reload, so the mutex is not locked while
    // the web view is called.
    std::lock_guard lock(guard.mutex);
    auto found = guard.last_reload.find(label);
    // A label without an entry may reload at once, and the clock is not read. With a reload
    // recorded at 100 s, a failure at 129 s is suppressed and one at 130 s reloads.
    allowed = found == guard.last_reload.end() || clock() - found->second >= kReloadGuard;
  }
  if (!allowed) {
    write_line(fmt::format("[webview-recovery] {}: kind={} -> reload suppressed (crash-loop guard)", label, name));
    return;
  }
  if (Status reloaded = webview.reload(); !reloaded.ok()) {
    write_line(fmt::format("[webview-recovery] {}: Reload() failed: {}", label, reloaded.error()));
    return;
  }
  // Recorded only once the reload was accepted: a failed attempt does not use up the label's
  // allowance, and a suppressed failure does not lengthen the wait.
  auto now = clock();
  {
    std::lock_guard lock(guard.mutex);
    guard.last_reload[label] = now;
  }
  write_line(fmt::format("[webview-recovery] {}: kind={} -> reload", label, name));
}

void attach_webview_recovery(shell::Window& window) {
  std::string label = window.label();
  Status dispatched = window.with_webview([label](shell::WebView& webview) {
    shell::WebView* view = &webview;
    // The label is copied, since the handler runs long after this function has returned. The view
    // is a plain pointer, so the web view must outlive the handler registered on it.
    Status added = webview.on_process_failed([label, view](shell::WebViewFailureKind kind) {
      on_webview_process_failed(label, kind, *view, last_reload(), [] { return std::chrono::steady_clock::now(); });
    });
    if (!added.ok()) {
      write_line(fmt::format("[webview-recovery] {}: add_ProcessFailed failed: {}", label, added.error()));
      return;
    }
    write_line(fmt::format("[webview-recovery] hook attached: {}", label));
  });
  if (!dispatched.ok()) {
    write_line(fmt::format("[webview-recovery] {}: with_webview dispatch failed: {}", label, dispatched.error()));
  }
}

}  // namespace pelu
