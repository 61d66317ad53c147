// The main panel's process flags: atomics shared by the application core
// (setup routine, second-instance handler) and the window layer (window-event
// handler, window commands) and the settings commands. Read without locks;
// each flag is changed on its own, never two together. Also the two tests of
// the panel's auto-hide rules that read them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pelu {

// Pinned by the user: focus loss does not hide the panel.
inline std::atomic<bool> STICKY{false};
// Copy of the setting keep_open (setup routine, save_keep_open).
inline std::atomic<bool> KEEP_OPEN{false};
// A window drag was started and no window has gained focus since.
inline std::atomic<bool> DRAGGING{false};
// The settings window is recording a shortcut.
inline std::atomic<bool> SHORTCUT_RECORDING{false};
// False when the process was started with "--minimized" (setup routine);
// read by show_main_window.
inline std::atomic<bool> SHOW_MAIN_ON_START{true};
// Whether the setup routine has written SHOW_MAIN_ON_START yet: the page
// may ask to be shown before setup is through, and must not be answered from
// the initial value (a "--minimized" start would flash the panel).
struct StartFlagGate {
  std::mutex mutex;
  std::condition_variable written;
  bool is_written = false;
};
inline StartFlagGate SHOW_MAIN_ON_START_GATE;

// Writes SHOW_MAIN_ON_START and opens the gate (the setup routine).
inline void publish_show_main_on_start(bool show) {
  SHOW_MAIN_ON_START.store(show);
  {
    std::lock_guard lock(SHOW_MAIN_ON_START_GATE.mutex);
    SHOW_MAIN_ON_START_GATE.is_written = true;
  }
  SHOW_MAIN_ON_START_GATE.written.notify_all();
}

// SHOW_MAIN_ON_START once the setup routine has written it; after `limit`
// without that (a setup that never got so far) the value as it stands.
inline bool await_show_main_on_start(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  std::unique_lock lock(SHOW_MAIN_ON_START_GATE.mutex);
  SHOW_MAIN_ON_START_GATE.written.wait_for(lock, limit, [] { return SHOW_MAIN_ON_START_GATE.is_written; });
  return SHOW_MAIN_ON_START.load();
}

// Unix milliseconds (wall clock) of the last resize of any window; 0: none.
inline std::atomic<std::uint64_t> LAST_RESIZE_MS{0};

// A focus loss this close to a resize does not hide the panel.
inline constexpr std::uint64_t kResizeGuardMs = 400;

// STICKY, else KEEP_OPEN (read only when STICKY is clear).
inline bool main_should_stay_open() { return STICKY.load() || KEEP_OPEN.load(); }

// Whether the last recorded resize lies less than 400 ms before `now_ms`
// (wall-clock Unix milliseconds; negative for a clock before 1970, which
// counts as 0). A clock set back below the record counts as no time passed.
inline bool resized_recently(std::int64_t now_ms) {
  std::uint64_t last = LAST_RESIZE_MS.load();
  if (last == 0) return false;
  std::uint64_t now = now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms);
  std::uint64_t elapsed = now > last ? now - last : 0;
  return elapsed < kResizeGuardMs;
}

}  // namespace pelu
