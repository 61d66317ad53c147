// Logging: the daily log files and the panic hook.
//
// Owns the log folder, the deletion of old files at start, the daily UTC file
// "pelu.%Y-%m-%d.log", the line format, the bounded lossy queue in front of the
// writer thread, the process-wide logger (spdlog underneath) and the panic hook.
//
// Called by the setup routine (`init_logging` first, then `install_panic_hook`),
// by every module that writes a record (`info`, `warn`, `error`, ...), and by
// the reader of recent logs (`resolve_log_folder`, `log_file_name`).
//
// The program's own bracketed single-line diagnostics ("[clipboard] ...") do
// not go through here: they go straight to standard error.
//
// Threads: any thread may log. It filters and formats its record itself and
// pushes the finished line into the queue; only the writer thread touches the
// files. A full queue drops the new line instead of waiting.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace pelu::shell {
struct Paths;
class App;
}  // namespace pelu::shell

namespace pelu::logging {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

inline constexpr std::string_view kFilePrefix = "pelu";
inline constexpr std::string_view kFileSuffix = "log";
inline constexpr std::size_t kQueueCapacity = 128'000;
inline constexpr std::chrono::seconds kMaxFileAge{604'800};  // 7 days
// The target of panic records.
inline constexpr std::string_view kPanicTarget = "pelu_lib::logging";

enum class Level { Trace, Debug, Info, Warn, Error };

// ---------------------------------------------------------------------------
// Records

// A field value; written in debug form (texts in double quotes).
class FieldValue {
 public:
  using Variant = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

  FieldValue(std::string value) : value_(std::move(value)) {}         // NOLINT: implicit by design
  FieldValue(std::string_view value) : value_(std::string(value)) {}  // NOLINT
  FieldValue(const char* value) : value_(std::string(value)) {}       // NOLINT
  FieldValue(bool value) : value_(value) {}                           // NOLINT
  template <std::signed_integral T>
  FieldValue(T value) : value_(static_cast<std::int64_t>(value)) {}  // NOLINT
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FieldValue(T value)
      : value_(static_cast<std::uint64_t>(value)) {}  // NOLINT
  template <std::floating_point T>
  FieldValue(T value) : value_(static_cast<double>(value)) {}  // NOLINT

  const Variant& get() const { return value_; }

 private:
  Variant value_;
};

// One named field of a record: `{"items", 3}`, `{"label", "main"}`.
struct Field {
  std::string name;
  FieldValue value;
};

// Writes one record through the process-wide logger. Records below INFO, and
// every record while no logger is installed, are dropped before formatting.
// Example: logging::info("pelu_lib::tray", "tray built", {{"items", 5}});
void log(Level level, std::string_view target, std::string_view message, std::span<const Field> fields = {});
void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

// Whether a record of `level` would be written now (false while no logger is
// installed).
bool enabled(Level level);

// ---------------------------------------------------------------------------
// Line format (pure functions)

// "2026-01-31T23:59:59.999999Z", or "<unknown time>" outside years 0..9999.
std::string format_timestamp(TimePoint time);
// "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
std::string_view level_text(Level level);
// Appends `text` with ESC, BEL, BS, FF and DEL written as "\x1b", "\x07",
// "\x08", "\x0c", "\x7f" and U+0080..U+009F as "\u{80}".."\u{9f}".
void append_escaped(std::string& out, std::string_view text);
// The debug form of a field value: texts quoted with \" \\ \n \r \t \0 and
// other control characters as \u{..}; numbers and booleans as they are
// (a whole float keeps ".0").
std::string debug_form(const FieldValue& value);
// The record's text after the target: the message, then every field as
// name=value, separated by single blanks; fields named "log.*" are left out.
// Not yet escaped.
std::string format_body(std::string_view message, std::span<const Field> fields);
// One whole line, line feed included: timestamp, blank, level, blank,
// target, ": ", the escaped body.
std::string format_line(TimePoint time, Level level, std::string_view target, std::string_view body);

// ---------------------------------------------------------------------------
// Files (pure functions and the daily file)

// The folder under the temporary folder that holds the fallback "logs".
inline constexpr std::string_view kTempLogParent = "com.morvanta.pelu";

// The log folder: the application's roaming data folder followed by "logs",
// else the temporary folder followed by "com.morvanta.pelu" and "logs".
std::filesystem::path resolve_log_folder(const shell::Paths& paths);
std::filesystem::path resolve_log_folder(const shell::App& app);
// The log folder to write to. The fallback under the shared temporary folder
// must be this user's own: both of its folders are made with mode 0700, and
// one that is a link, not a folder or another user's is refused (the text
// says which), since other local users can place entries there.
Result<std::filesystem::path> claim_log_folder(const shell::Paths& paths);

// "pelu.YYYY-MM-DD.log" for the UTC date of `time`.
std::string log_file_name(TimePoint time);
// The first 00:00 UTC after `time`.
TimePoint next_rotation(TimePoint time);

// Deletes the regular files of `folder` last written more than 7 days before
// `start`. Entries written after `start`, sub-folders, links (and whatever
// they point to), other non-regular entries and entries that cannot be read
// or deleted are kept; a folder that cannot be listed is left alone.
void delete_old_files(const std::filesystem::path& folder, TimePoint start);

// The day's log file, opened for appending and reopened under the new UTC
// date once the next 00:00 UTC is reached. Used by the writer thread only.
class DailyFile {
 public:
  // Opens (creating when missing) the file for the UTC date of `now`; when
  // that fails, creates the folder and its parents and tries once more. The
  // error reads "failed to create log directory: ..." or
  // "failed to create log file: ...".
  static Result<DailyFile> open(const std::filesystem::path& folder, TimePoint now);

  DailyFile(DailyFile&& other) noexcept;
  DailyFile& operator=(DailyFile&& other) noexcept;
  DailyFile(const DailyFile&) = delete;
  DailyFile& operator=(const DailyFile&) = delete;
  ~DailyFile();

  // Writes one line, first moving to the file of the new day when `now` has
  // reached the rotation time. When the new file cannot be opened, the line
  // goes to the current file and the next write tries again.
  void write(std::string_view line, TimePoint now);
  const std::filesystem::path& path() const { return path_; }

 private:
  DailyFile(std::filesystem::path folder, std::filesystem::path path, int fd, TimePoint next);
  std::filesystem::path folder_;
  std::filesystem::path path_;
  int fd_ = -1;
  TimePoint next_rotation_;
};

// ---------------------------------------------------------------------------
// Start-up

struct WriterState;

// Keeps the writer thread running. When the guard is destroyed, the writer
// writes what is queued and ends; later records are dropped.
class WriterGuard {
 public:
  explicit WriterGuard(std::shared_ptr<WriterState> state);
  WriterGuard(WriterGuard&&) noexcept;
  WriterGuard& operator=(WriterGuard&&) noexcept;
  ~WriterGuard();

  // Lines dropped so far because the queue was full.
  std::uint64_t dropped_lines() const;
  // Waits until every line queued so far is written.
  void flush() const;

 private:
  std::shared_ptr<WriterState> state_;
};

// The managed state of the setup routine: empty when the log file failed to open.
struct LogWriterGuard {
  std::optional<WriterGuard> guard;
};

// Creates `folder`, deletes its old files (by `start`), opens the day's file,
// starts the writer thread and installs the process-wide logger at INFO (also
// as spdlog's default logger, so records made through spdlog directly reach
// the same file). `clock` is read by the writer before every line for the
// rotation. When the file cannot be opened: one line on standard error,
// nothing installed, nothing returned.
// An empty `clock` stands for the system clock.
std::optional<WriterGuard> init_logging(const std::filesystem::path& folder, TimePoint start,
                                        Clock clock = {});
// The same for the log folder of `paths` (claim_log_folder); a refused
// folder is reported like a file that cannot be opened.
std::optional<WriterGuard> init_logging(const shell::Paths& paths, TimePoint start);
// The same for the application's log folder, starting now.
std::optional<WriterGuard> init_logging(const shell::App& app);

// ---------------------------------------------------------------------------
// Panics

struct PanicInfo {
  std::string file;  // empty when the location is unknown: "<unknown location>"
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<std::string> message;
};

// "panicked at file:line:col" and, with a message, ":\n" and the message.
std::string panic_text(const PanicInfo& info);
// Emits "PANIC: " + panic_text at ERROR with target `pelu_lib::logging`;
// does nothing while no logger admits ERROR.
void log_panic(const PanicInfo& info);
// Logs the panic, waits for the writer to write it, and aborts.
[[noreturn]] void panic(std::string_view message,
                        std::source_location location = std::source_location::current());
// Replaces the terminate handler: an uncaught exception (or any other call of
// std::terminate) is logged as a panic, with the exception's what() as its
// message, and the process aborts. Nothing is written to standard error.
void install_panic_hook();

}  // namespace pelu::logging
