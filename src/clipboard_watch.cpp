/*
 * Runs a detached thread that reports new clipboard text to the pages and checks the memory load
 * after each report. A platform listener drives it while it works; if it can't be opened or its
 * waiting ends, the thread polls instead. Both ways go through pulse_while_running, whose lock
 * lets a stop wait for the pulse under way and bar later ones. Texts are compared by SHA-256
 * digest, so the last text itself is not kept.
 */
#include "clipboard_watch.h"

#include <openssl/sha.h>
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/platform_layers.h"

namespace pelu {
namespace {

std::array<unsigned char, 32> sha256(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

// One pulse unless the watch was stopped; false once it is.
bool pulse_while_running(shell::App& app, ClipboardDigest& last, ClipboardWatchControl& control) {
  // Held during the whole pulse, so once a stop has returned, this watch emits nothing more.
  std::lock_guard lock(control.in_use);
  if (control.stopped) return false;
  emit_clipboard_pulse(app, last);
  return true;
}

// Its digest starts empty, so the first round reports whatever text is present.
void poll(shell::App& app, std::chrono::milliseconds interval, ClipboardWatchControl& control) {
  ClipboardDigest own;  // this loop's alone: not LAST_CLIPBOARD_TEXT
  while (pulse_while_running(app, own, control)) std::this_thread::sleep_for(interval);
}

// The control of the watch started last.
struct CurrentWatch {
  std::mutex mutex;
  std::shared_ptr<ClipboardWatchControl> control;
};
CurrentWatch& current_watch() {
  static CurrentWatch current;
  return current;
}

}  // namespace

LastClipboardText& last_clipboard_text() {
  static LastClipboardText last;
  return last;
}

void emit_clipboard_pulse(shell::App& app, ClipboardDigest& last) {
  auto clipboard = app.clipboard();
  if (!clipboard.ok()) return;
  auto text = clipboard.value()->read_text();
  // Leaves the digest alone, so copying a text, clearing the clipboard and copying the same text
  // again gives one pulse.
  if (!text.ok() || text.value().empty()) return;
  auto digest = sha256(text.value());
  if (last.digest && *last.digest == digest) return;
  last.digest = digest;
  (void)app.emit("kalm-pulse", nullptr);
  check_memory_pressure(app);
}

// Share of the commit limit in use: 4 available of 16 gives 0.75. A zero limit or more available
// than the limit counts as unknown.
std::optional<double> commit_load(const Result<platform::CommitStatus>& status) {
  if (!status.ok()) return std::nullopt;
  const auto& s = status.value();
  if (s.limit == 0 || s.available > s.limit) return std::nullopt;
  double load = 1.0 - static_cast<double>(s.available) / static_cast<double>(s.limit);
  if (load < 0.0) load = 0.0;
  if (load > 1.0) load = 1.0;
  return load;
}

// Warns once per rise. Between the two thresholds `armed` keeps its value, so a load hovering near
// the warning level does not repeat the event. An unknown load arms it again.
void check_memory_pressure(shell::App& app, const Result<platform::CommitStatus>& status, std::atomic<bool>& armed) {
  auto load = commit_load(status);
  if (!load) {
    armed.store(true);
    return;
  }
  if (*load >= kMemoryWarningLoad) {
    // The exchange hands the armed state to one caller only, even if several threads check at
    // once.
    if (armed.exchange(false)) {
      (void)app.emit("system-memory-pressure", nullptr);
      std::fprintf(stderr, "[memwatch] commit pressure %ld%% — warned\n", std::lround(*load * 100.0));
    }
  } else if (*load < kMemoryRearmLoad) {
    armed.store(true);
  }
}

void check_memory_pressure(shell::App& app) {
  auto query = platform::platform_layers(app).commit_status;
  Result<platform::CommitStatus> status = Err{"no commit status on this platform"};
  if (query) status = query();
  check_memory_pressure(app, status, MEMORY_PRESSURE_ARMED);
}

void clipboard_watch_thread(shell::App& app, const platform::ClipboardListenerFactory& make_listener,
                            std::chrono::milliseconds poll_interval,
                            const std::shared_ptr<ClipboardWatchControl>& control) {
  shell::App* unset = nullptr;
  // Stores the application only if none is set yet; the listener branch reads it back from here.
  CLIPBOARD_APP.compare_exchange_strong(unset, &app);
  std::unique_ptr<platform::ClipboardListener> listener;
  if (make_listener) listener = make_listener();
  Status opened = listener ? listener->open() : Status(Err{"no clipboard listener on this platform"});
  if (opened.ok()) {
    shell::App& handle = *CLIPBOARD_APP.load();
    auto& last = last_clipboard_text();
    auto pulse = [&] {
      std::lock_guard lock(last.mutex);
      return pulse_while_running(handle, last.last, *control);
    };
    // Reports text that was there before the first change arrives.
    if (!pulse()) return;
    while (listener->wait_for_change()) {
      if (!pulse()) return;
    }
    // Closes the listener's use before polling takes over.
    listener.reset();
  } else {
    std::fprintf(stderr, "[clipboard] %s\n", opened.error().c_str());
  }
  std::fputs("[clipboard] listener init failed — falling back to 500ms polling\n", stderr);
  poll(app, poll_interval, *control);
}

Status start_clipboard_watch(shell::App& app) {
  auto factory = platform::platform_layers(app).clipboard_listener;
  auto control = std::make_shared<ClipboardWatchControl>();
  {
    auto& current = current_watch();
    std::lock_guard lock(current.mutex);
    // Set before the thread starts, so a stop can reach the watch from its first moment.
    current.control = control;
  }
  try {
    // The detached thread keeps a reference to `app`, so the watch must be stopped before the
    // application goes away; the factory and the control are copies.
    std::thread watch([&app, factory, control] {
      pthread_setname_np(pthread_self(), "clipboard-watch");
      clipboard_watch_thread(app, factory, kClipboardPollInterval, control);
    });
    watch.detach();
  } catch (const std::system_error& e) {
    return Err{std::string(e.what())};
  }
  return {};
}

// Waits for a running pulse but wakes no one: the thread ends at its next pulse attempt.
void stop_clipboard_watch(ClipboardWatchControl& control) {
  std::lock_guard lock(control.in_use);
  control.stopped = true;
}

void stop_clipboard_watch() {
  std::shared_ptr<ClipboardWatchControl> control;
  {
    auto& current = current_watch();
    std::lock_guard lock(current.mutex);
    // Copied out so that the wait for a pulse happens without holding this mutex.
    control = current.control;
  }
  if (control) stop_clipboard_watch(*control);
}

}  // namespace pelu
