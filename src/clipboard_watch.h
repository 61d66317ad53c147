// The clipboard watch and the memory-pressure check.
//
// The watch runs on the thread "clipboard-watch" for the life of the process:
// each time the clipboard's text changes it emits "kalm-pulse" and runs the
// memory-pressure check. Only a digest of the last text is kept, never the
// text. When the platform listener cannot be set up it polls every 500 ms.
//
// The check warns once with "system-memory-pressure" when the commit load
// reaches 0.90 and arms again below 0.85. It runs after every pulse and each
// time ensure_window hands out a window; any thread.
//
// Owns CLIPBOARD_APP, LAST_CLIPBOARD_TEXT (its digest) and MEMORY_PRESSURE_ARMED.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "platform/clipboard_listener.h"
#include "platform/memory_status.h"
#include "shell/shell.h"

namespace pelu {

inline constexpr double kMemoryWarningLoad = 0.90;
inline constexpr double kMemoryRearmLoad = 0.85;
inline constexpr std::chrono::milliseconds kClipboardPollInterval{500};

// The SHA-256 of the last pulsed clipboard text; empty before the first.
struct ClipboardDigest {
  std::optional<std::array<unsigned char, 32>> digest;
};

// The handle of the listener path, set once by the watch thread.
inline std::atomic<shell::App*> CLIPBOARD_APP{nullptr};
// The listener path's last text, as its digest.
struct LastClipboardText {
  std::mutex mutex;
  ClipboardDigest last;
};
LastClipboardText& last_clipboard_text();
inline std::atomic<bool> MEMORY_PRESSURE_ARMED{true};

// Reads the clipboard text; when it is non-empty and differs from `last`,
// remembers its digest, emits "kalm-pulse" and runs check_memory_pressure.
void emit_clipboard_pulse(shell::App& app, ClipboardDigest& last);

// load = 1 - available / limit, kept within [0, 1]; nothing for a failed or
// unusable status (limit 0, available above limit).
std::optional<double> commit_load(const Result<platform::CommitStatus>& status);
// One check against `status`, with `armed` as the flag.
void check_memory_pressure(shell::App& app, const Result<platform::CommitStatus>& status, std::atomic<bool>& armed);
// One check with the platform's commit status and MEMORY_PRESSURE_ARMED.
void check_memory_pressure(shell::App& app);

// Lets the watch thread outlive the application safely: the thread touches
// the application only while holding `in_use` and only until `stopped`.
// Each start makes a new one; the process keeps the latest.
struct ClipboardWatchControl {
  std::mutex in_use;
  bool stopped = false;
};

// The thread's body: the listener path, or polling every `poll_interval`
// after one "[clipboard]" line for the failed step and the fallback line.
// A listener that stops delivering also leads to polling. Returns once
// `control` is stopped (noticed at the next change or poll).
void clipboard_watch_thread(shell::App& app, const platform::ClipboardListenerFactory& make_listener,
                            std::chrono::milliseconds poll_interval,
                            const std::shared_ptr<ClipboardWatchControl>& control);

// Starts the detached thread "clipboard-watch" with the platform's listener.
// Fails with the system's error text when the thread cannot be started.
Status start_clipboard_watch(shell::App& app);

// After this returns the watch thread never touches the application again.
// The run routine calls it once the event loop has ended, before the
// application goes away.
void stop_clipboard_watch(ClipboardWatchControl& control);
// Stops the watch started last by start_clipboard_watch (if any).
void stop_clipboard_watch();

}  // namespace pelu
