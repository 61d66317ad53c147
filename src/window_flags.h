// The main panel's process flags: atomics shared by the application core
// (setup routine, second-instance handler) and the window layer (window-event
// handler, window commands) and the settings commands. Read without locks.
#pragma once

#include <atomic>
#include <cstdint>

namespace pelu {

// Pinned by the user: focus loss does not hide the panel.
inline std::atomic<bool> STICKY{false};
// Copy of the setting keep_open (setup routine, save_keep_open).
inline std::atomic<bool> KEEP_OPEN{false};
// A drag of the panel is in progress.
inline std::atomic<bool> DRAGGING{false};
// The settings window is recording a shortcut.
inline std::atomic<bool> SHORTCUT_RECORDING{false};
// False when the process was started with "--minimized" (setup routine);
// read by show_main_window.
inline std::atomic<bool> SHOW_MAIN_ON_START{true};
// Unix milliseconds of the panel's last resize.
inline std::atomic<std::int64_t> LAST_RESIZE_MS{0};

}  // namespace pelu
