// The settings store: the program's one persistent key-value store, a JSON
// object kept in the file "kalm_focus.json" of the settings folder. It owns the
// in-memory map, the file's format and every write of the file: the delayed
// write 100 ms after the last set, the explicit save, and the save at exit.
//
// Callers: the settings and history commands (store/settings_commands.h,
// store/history.h), the typed readers other subsystems use (store/settings.h),
// and the run routine, which calls `flush_settings_store()` when the program
// exits. Nothing else reads or writes the file while the program runs.
//
// File format: pretty-printed with two-space indentation, members in the
// order they were first stored (members of unknown keys are kept), floats
// with a decimal point ("1.0"), no line break after the last "}". A save
// writes a temporary file of its own in the same folder, flushes it to disk
// and renames it over the old file (core/file_write.h), so a crash during a
// save leaves the old file or the new one, never a torn one; a link at the
// file's path stays and its target is replaced, and the new file keeps the
// old one's access. A folder that takes no new file makes the write fail (the
// file is never rewritten in place), and a save that fails is answered as
// failed. A write that fails is tried again until one succeeds: every
// `kSaveRetry` while the failure is one that clears by itself (a full disk,
// a used-up quota), so the change is on disk a few seconds after room comes
// back; after a lasting refusal (read-only, no permission, ...) `kSaveRetry`
// later, then after twice the wait each time, up to `kSaveRetryLongest`. A
// set tries again on its own delayed write. Each error is logged once, and
// each kind of data a failed write leaves off the disk (settings, history)
// is told once until a write succeeds, to the windows of the application
// that opened the store, as the event "settings-save-failed"
// (`save_failure_event`); a failed write leaves nothing behind on
// disk but, in a folder that lets no file be removed, one emptied temporary
// file.
//
// Threads: every method is thread-safe. Gets, sets and saves each take the
// store's lock on their own; nothing holds it across a command's steps, and
// disk I/O happens outside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/result.h"
#include "runtime/async_runtime.h"

namespace pelu::shell {
class App;
}

namespace pelu::store {

inline constexpr const char* kSettingsFileName = "kalm_focus.json";
inline constexpr std::chrono::milliseconds kDelayedWrite{100};
// Wait before a failed write of the file is tried again; it doubles with
// every further failure, up to the longest.
inline constexpr std::chrono::milliseconds kSaveRetry{2000};
inline constexpr std::chrono::milliseconds kSaveRetryLongest{std::chrono::minutes(5)};
// Suffix of the unreadable file a first write moved aside.
inline constexpr const char* kUnreadSuffix = ".unreadable";
inline constexpr const char* kSaveFailedEvent = "settings-save-failed";

// A write of the settings file that failed, as the user is told of it.
struct SaveFailure {
  int error_number = 0;  // the system's (ENOSPC, EROFS, EACCES, ...); 0 when unknown
  std::string message;   // the write's own error text
  std::filesystem::path folder;  // the folder the file lies in (a link at the settings path leads there)
  bool history = false;   // the changes not saved hold a history
  bool settings = false;  // ... and settings
};

// Whether the failure clears by itself (a full disk, a used-up quota).
bool clears_by_itself(int error_number);
// The wait before the next try after a failed write whose last wait was
// `last_wait` (0 for the first failure of its kind): kSaveRetry for a failure
// that clears by itself, else twice the last wait, from kSaveRetry up to
// kSaveRetryLongest.
std::chrono::milliseconds next_save_retry(int error_number, std::chrono::milliseconds last_wait);
// What could not be saved and why, in the user's words; `product` names the
// program. At the exit it says that the changes are lost.
std::string save_failure_text(const SaveFailure& failure, const std::string& product, bool at_exit = false);
// The payload of "settings-save-failed": {"message": the text the user reads,
// "paths": the paths in it, which are shown as written}.
Json save_failure_event(const SaveFailure& failure, const std::string& product);

class SettingsStore : public std::enable_shared_from_this<SettingsStore> {
 public:
  // Creates a store for `file` and loads it: a missing, unreadable or
  // malformed file, or one that does not hold a JSON object, gives an empty
  // store without an error; the file stays untouched until the first write,
  // which moves a file that is there to `file` + kUnreadSuffix (replacing an
  // older one) before it writes the store, so nothing the user had is
  // destroyed. When it cannot be moved aside, the writes replace it all the
  // same (logged once), so that the store keeps its changes. Only a regular file is read: a folder, FIFO or device in its
  // place gives an empty store at once and stays; writes then fail.
  static std::shared_ptr<SettingsStore> load(std::filesystem::path file,
                                             std::chrono::milliseconds delayed_write = kDelayedWrite);

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // A copy of the key's value, or nothing when the key is absent.
  std::optional<Json> get(std::string_view key) const;
  // Calls `read` with the key's value, or with nullptr when the key is
  // absent, under the store's lock and without a copy, and answers what it
  // answers. `read` must not call the store.
  template <class Read>
  decltype(auto) read(std::string_view key, Read&& read) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    return std::forward<Read>(read)(found == values_.end() ? static_cast<const Json*>(nullptr) : &*found);
  }
  // Lets `change` alter the key's value in place (a null for an absent key)
  // under the store's lock. When it answers true, that counts as a set of the
  // key (the delayed write is (re)started); when it answers false it must
  // have left the value as it was, and an absent key stays absent. `change`
  // must not call the store.
  bool change(std::string_view key, const std::function<bool(Json&)>& change);
  // Replaces the key's value (a new key goes last) and (re)starts the delayed write.
  void set(std::string_view key, Json value);
  // Writes the whole store to the file now; a pending delayed write is no
  // longer needed afterwards. Creates the folder when it is missing.
  Status save();
  // Writes the store when a set is not on disk yet (also after a failed
  // write); nothing otherwise.
  Status save_changes();
  // Drops the pending delayed write, waiting for one in progress: nothing is
  // written from here on until the next set or save.
  void drop_pending_write();

  const std::filesystem::path& file() const { return file_; }
  // The whole store as its file holds it after a save.
  std::string serialize() const;
  // Number of writes of the file that succeeded so far (tests, benchmarks).
  std::uint64_t write_count() const;
  // Receives each new kind of failure of a write, on the writing thread
  // while it holds the write's turn (not the values' lock): it must not
  // write the store. Replaces the previous one.
  void report_failures_to(std::function<void(const SaveFailure&)> reporter);
  // The last failure, while a change is not on disk because of it.
  std::optional<SaveFailure> unsaved_failure() const;

 private:
  SettingsStore(std::filesystem::path file, std::chrono::milliseconds delayed_write);
  void delayed_write();
  Status write_locked();  // save() with write_mutex_ held

  const std::filesystem::path file_;
  const std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;  // guards values_, unsaved_, unsaved_keys_ and failure_
  Json values_ = Json::object();
  bool unsaved_ = false;      // a set since the last snapshot for a write
  // The keys set since the last write that succeeded, each with the number
  // of its latest change: a write clears only the changes it wrote.
  std::map<std::string, std::uint64_t> unsaved_keys_;
  std::uint64_t changes_ = 0;
  std::optional<SaveFailure> failure_;  // the last write's failure, if it failed
  std::mutex reporter_mutex_;
  std::function<void(const SaveFailure&)> reporter_;  // guarded by reporter_mutex_
  std::mutex write_mutex_;    // one write of the file at a time, in snapshot order
  bool unread_file_ = false;  // guarded by write_mutex_: a file is there that load did not take
  std::string last_failure_;  // guarded by write_mutex_: the error of the last write, if it failed
  bool told_settings_ = false;  // guarded by write_mutex_: a notice named the settings since the last good write
  bool told_history_ = false;   // ... and the history
  bool aside_refused_ = false;  // guarded by write_mutex_: moving the unread file aside failed (logged)
  std::chrono::milliseconds retry_wait_{0};  // guarded by write_mutex_: the last retry's wait
  std::uint64_t writes_ = 0;  // guarded by mutex_
  std::unique_ptr<async_runtime::DebouncedCall> debounce_;
  std::unique_ptr<async_runtime::DebouncedCall> retry_;  // the next try after a failed write
};

using SettingsStorePtr = std::shared_ptr<SettingsStore>;

// The process's store for the application's settings folder
// (`paths().app_config_dir`): the first call creates and loads it, every later
// call returns the same store. Fails only when the settings folder is unknown.
Result<SettingsStorePtr> open_settings_store(shell::App& app);

// The save at exit: writes every open store once more. A failure is logged
// (and written to standard error, as the log may lie on the same full disk)
// and nothing else happens.
void flush_settings_store();
// The failure that keeps a change of an open store off the disk, if any
// (for the notice at the end of the program).
std::optional<SaveFailure> unsaved_settings_failure();
// The same for the stores holding a set that is not on disk yet; the run
// routine calls it after the exit's wait for the work in flight.
void flush_settings_store_changes();

// Drops the open store of `settings_folder` and its pending delayed write
// without writing it, so that a later open reads the file anew and nothing
// writes into the folder afterwards. For tests that remove their folders.
void forget_settings_store(const std::filesystem::path& settings_folder);

}  // namespace pelu::store
