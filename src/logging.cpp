/*
 * Turns log calls into finished text lines on the calling thread and appends them to one file per
 * UTC day from a single background thread. A record passes the level check, is formatted by the
 * logger's sink and enters the bounded queue in WriterState, which the writer thread empties in
 * batches into a DailyFile. Start-up opens the file, then starts the thread, then publishes the
 * logger, so a failure in the first two steps leaves nothing installed. The guard handed back
 * closes the queue and joins the thread when destroyed. The panic path instead waits a limited
 * time for the queue and aborts, which skips destructors.
 */
#include "logging.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/private_folder.h"
#include "shell/shell.h"

namespace pelu::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// How long a panic waits for the writer to write its line before aborting.
constexpr milliseconds kPanicFlushWait{2000};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
  }
  // Reached only by a value outside the enumerators, which is then treated as an error rather than
  // filtered out.
  return spdlog::level::err;
}

// Used for records coming back out of spdlog. The mapping is not one to one: Level has no
// critical, so a critical record made through spdlog is printed as ERROR.
Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return Level::Trace;
    case spdlog::level::debug:
      return Level::Debug;
    case spdlog::level::info:
      return Level::Info;
    case spdlog::level::warn:
      return Level::Warn;
    default:
      return Level::Error;  // err and critical
  }
}

// This conversion and the one below copy nothing, so the result is valid only while the source
// text lives.
std::string_view view(spdlog::string_view_t text) {
  return {text.data(), text.size()};
}
spdlog::string_view_t spdlog_view(std::string_view text) {
  return {text.data(), text.size()};
}

void append_unicode_escape(std::string& out, unsigned code) {
  out += fmt::format("\\u{{{:x}}}", code);
}

// Rounds down to the day, so a time before 1970 still falls on its own date instead of the
// following one.
year_month_day utc_date(TimePoint time) {
  return year_month_day{floor<days>(time)};
}

// The program's own line on standard error, written whole.
void write_stderr_line(const std::string& text) {
  // The line feed is joined first so that one fwrite carries the entire line; with two calls,
  // output of another thread could land between them.
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// O_APPEND makes a second run on the same day continue the existing file. Returns -1 on failure
// with errno still set, so a caller that reports the cause must read errno before making other
// calls.
int open_for_append(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string system_error_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

}  // namespace

// ---------------------------------------------------------------------------
// Line format

std::string format_timestamp(TimePoint time) {
  // Rounding down at both steps keeps the time of day non-negative even before 1970: one
  // microsecond before the epoch becomes 1969-12-31T23:59:59.999999Z, where truncation toward zero
  // would pick the wrong day.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  // Checked before formatting, because a year outside this range would not fit the four-digit
  // column.
  if (!date.ok() || year < 0 || year > 9999) return "<unknown time>";
  const hh_mm_ss clock{micros - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", year, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count(), clock.subseconds().count());
}

// The names are padded to five characters so that targets start in the same column. The views
// point at literals and stay valid for the life of the process.
std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return "ERROR";
}

void append_escaped(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case 0x1b:
        out += "\\x1b";
        continue;
      case 0x07:
        out += "\\x07";
        continue;
      case 0x08:
        out += "\\x08";
        continue;
      case 0x0c:
        out += "\\x0c";
        continue;
      case 0x7f:
        out += "\\x7f";
        continue;
      default:
        break;
    }
    // U+0080..U+009F are 0xC2 0x80..0x9F in UTF-8.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        append_unicode_escape(out, next);
        // Skips the second byte, which would otherwise be copied after its own escape.
        ++i;
        continue;
      }
    }
    out += static_cast<char>(byte);
  }
}

std::string debug_form(const FieldValue& value) {
  struct Visitor {
    std::string operator()(const std::string& text) const {
      std::string out = "\"";
      for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
          case '"':
            out += "\\\"";
            continue;
          case '\\':
            out += "\\\\";
            continue;
          case '\n':
            out += "\\n";
            continue;
          case '\r':
            out += "\\r";
            continue;
          case '\t':
            out += "\\t";
            continue;
          case '\0':
            out += "\\0";
            continue;
          default:
            break;
        }
        if (byte < 0x20 || byte == 0x7f) {
          append_unicode_escape(out, byte);
          continue;
        }
        if (byte == 0xc2 && i + 1 < text.size()) {
          const auto next = static_cast<unsigned char>(text[i + 1]);
          if (next >= 0x80 && next <= 0x9f) {
            append_unicode_escape(out, next);
            ++i;
            continue;
          }
        }
        out += static_cast<char>(byte);
      }
      out += '"';
      return out;
    }
    std::string operator()(std::int64_t number) const { return std::to_string(number); }
    std::string operator()(std::uint64_t number) const { return std::to_string(number); }
    std::string operator()(double number) const {
      // NaN and infinity leave early, since the steps below would find neither a dot nor an
      // exponent in them and append ".0".
      if (std::isnan(number)) return "NaN";
      if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
      std::string out = fmt::format("{}", number);
      // Drops the plus sign of a positive exponent: 1e+20 becomes 1e20.
      if (auto plus = out.find("e+"); plus != std::string::npos) out.erase(plus + 1, 1);
      // A whole number gets a fraction so that it reads as a float: 1.0 is formatted as "1" and
      // ends as "1.0". 1e20 already has an exponent and is left alone.
      if (out.find_first_of(".e") == std::string::npos) out += ".0";
      return out;
    }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
  };
  // The visitor has one overload for each alternative of the variant, so adding an alternative
  // without an overload here can fail to compile or fall into an implicit conversion.
  return std::visit(Visitor{}, value.get());
}

std::string format_body(std::string_view message, std::span<const Field> fields) {
  std::string body(message);
  for (const Field& field : fields) {
    if (field.name.starts_with("log.")) continue;
    // The blank goes in only after existing text, so an empty message leaves none in front: ""
    // with items 3 gives items=3, and "tray built" with items 5 gives tray built items=5.
    if (!body.empty()) body += ' ';
    body += field.name;
    body += '=';
    body += debug_form(field.value);
  }
  return body;
}

std::string format_line(TimePoint time, Level level, std::string_view target, std::string_view body) {
  std::string line = format_timestamp(time);
  line += ' ';
  line += level_text(level);
  line += ' ';
  line += target;
  line += ": ";
  // Only the body is escaped; the target is written as given. The final line feed is added
  // afterwards, so the queue holds complete lines.
  append_escaped(line, body);
  line += '\n';
  return line;
}

// ---------------------------------------------------------------------------
// Files

fs::path resolve_log_folder(const shell::Paths& paths) {
  if (paths.app_data_dir) return *paths.app_data_dir / "logs";
  // Our own folder under the shared temporary folder, so that the deletion of
  // old files never reaches other programs' files.
  return paths.temp_dir / kTempLogParent / "logs";
}

// Unlike resolve_log_folder, which only computes a path, this one creates and checks the fallback
// folders. A configured data folder is returned without those checks.
Result<fs::path> claim_log_folder(const shell::Paths& paths) {
  if (paths.app_data_dir) return resolve_log_folder(paths);
  auto parent = private_folder(paths.temp_dir, std::string(kTempLogParent));
  if (!parent) return Err{"log folder refused: " + parent.error()};
  // Claimed second, inside the path the first call returned, so that the parent has been accepted
  // before anything is looked up in it.
  auto logs = private_folder(*parent, "logs");
  if (!logs) return Err{"log folder refused: " + logs.error()};
  return *logs;
}

fs::path resolve_log_folder(const shell::App& app) {
  return resolve_log_folder(app.paths());
}

std::string log_file_name(TimePoint time) {
  const year_month_day date = utc_date(time);
  return fmt::format("{}.{:04}-{:02}-{:02}.{}", kFilePrefix, static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), kFileSuffix);
}

// The result is strictly later than the given time: 23:59:59 on 31 January gives 00:00 on 1
// February, and exactly 00:00 gives 00:00 of the following day.
TimePoint next_rotation(TimePoint time) {
  return TimePoint(floor<days>(time) + days{1});
}

// The file name plays no part in the choice, so an old regular file in this folder is removed even
// when it is not a log.
void delete_old_files(const fs::path& folder, TimePoint start) {
  // Every entry is looked at and removed relative to the folder opened once,
  // never through a link inside it, and only regular files are removed.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return;
  // On success the listing takes over the descriptor; on failure it still belongs to this function
  // and has to be closed here.
  DIR* listing = ::fdopendir(folder_fd);
  if (listing == nullptr) {
    ::close(folder_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW describes a link itself rather than its destination, so the regular-file
    // test below turns links away.
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    const TimePoint written_at = time_point_cast<TimePoint::duration>(
        system_clock::time_point(seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec)));
    // The limit is inclusive: a file exactly 604,800 seconds old stays, and one a second older
    // goes.
    if (written_at > start || start - written_at <= kMaxFileAge) continue;
    (void)::unlinkat(folder_fd, entry->d_name, 0);
  }
  ::closedir(listing);  // closes folder_fd too
}

DailyFile::DailyFile(fs::path folder, fs::path path, int fd, TimePoint next)
    : folder_(std::move(folder)), path_(std::move(path)), fd_(fd), next_rotation_(next) {}

// The source is left with -1 in place of its descriptor, so exactly one object closes the file.
DailyFile::DailyFile(DailyFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      next_rotation_(other.next_rotation_) {}

DailyFile& DailyFile::operator=(DailyFile&& other) noexcept {
  if (this != &other) {
    // The current descriptor is closed before being overwritten; this is how the previous day's
    // file is closed on rotation.
    if (fd_ >= 0) ::close(fd_);
    folder_ = std::move(other.folder_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    next_rotation_ = other.next_rotation_;
  }
  return *this;
}

DailyFile::~DailyFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Tries the file first and creates folders only after a failure, so the usual case costs one call.
// The name and the rotation time come from the same moment and therefore agree on the day.
Result<DailyFile> DailyFile::open(const fs::path& folder, TimePoint now) {
  fs::path path = folder / log_file_name(now);
  int fd = open_for_append(path);
  if (fd < 0) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return Err("failed to create log directory: " + error.message());
    fd = open_for_append(path);
    if (fd < 0) return Err("failed to create log file: " + system_error_text(errno));
  }
  return DailyFile(folder, std::move(path), fd, next_rotation(now));
}

void DailyFile::write(std::string_view line, TimePoint now) {
  if (now >= next_rotation_) {
    // The new file is opened before the old one is given up. On failure the rotation time stays in
    // the past, which is what makes the next line try again.
    auto next = open(folder_, now);
    if (next) *this = std::move(next.value());
  }
  // The system may take only part of a line: if 60 of 100 bytes are written, the loop continues
  // with the other 40. An interrupted call is repeated, while another error abandons the rest of
  // this line.
  while (!line.empty() && fd_ >= 0) {
    const ssize_t written = ::write(fd_, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

// ---------------------------------------------------------------------------
// The writer: a bounded queue of finished lines and the thread that writes them.

struct WriterState {
  // Guards the queue, the counters and both flags. The thread handle is outside it: it is set at
  // start-up and joined by the guard.
  std::mutex mutex;
  std::condition_variable has_lines;
  std::condition_variable progress;
  std::deque<std::string> lines;
  // Counts lines ever queued, and its partner below counts lines handled by the writer. As the
  // queue is first in, first out, comparing the two tells whether a given line has had its turn.
  std::uint64_t accepted = 0;
  std::uint64_t written = 0;
  std::uint64_t dropped = 0;
  bool closing = false;
  bool stopped = false;
  std::thread thread;

  // Queues a line, or drops it when the queue is full or the writer has ended.
  void push(std::string line) {
    {
      std::lock_guard lock(mutex);
      // The newest line is the one refused, so lines already queued keep their order. Lines
      // arriving after closing count as dropped too.
      if (closing || lines.size() >= kQueueCapacity) {
        ++dropped;
        return;
      }
      lines.push_back(std::move(line));
      ++accepted;
    }
    has_lines.notify_one();
  }

  // Waits until the lines accepted so far are written, the writer has ended
  // or `limit` has passed.
  void wait_written(std::optional<milliseconds> limit) {
    std::unique_lock lock(mutex);
    // Fixed at entry so that other threads logging meanwhile cannot prolong the wait: with 5
    // accepted and 3 written, it ends at 5 even if accepted has since reached 50.
    const std::uint64_t target = accepted;
    auto done = [&] { return written >= target || stopped; };
    if (limit) {
      progress.wait_for(lock, *limit, done);
    } else {
      progress.wait(lock, done);
    }
  }

  // Runs on the writer thread and owns the file, which is closed when the function returns.
  void run(DailyFile file, const Clock& clock) {
    std::unique_lock lock(mutex);
    for (;;) {
      has_lines.wait(lock, [&] { return closing || !lines.empty(); });
      // Empty after the wait means closing was set and nothing is left. Closing with lines still
      // queued goes round again, so the queue is drained before the thread ends.
      if (lines.empty()) break;
      std::deque<std::string> batch;
      // Takes the entire queue at once so that the lock is free during disk writes and logging
      // threads do not wait for them. The capacity applies to the queue alone, so a batch in
      // progress and a refilled queue can together hold up to 256,000 lines.
      batch.swap(lines);
      lock.unlock();
      for (const std::string& line : batch) file.write(line, clock());
      lock.lock();
      // Counted only after the batch has gone through the file, so a waiter is not released while
      // its line is still pending. Waiters see progress by batch, not by line.
      written += batch.size();
      progress.notify_all();
    }
    stopped = true;
    progress.notify_all();
  }
};

namespace {

// Formats every record into the line format; patterns set through spdlog
// are ignored, so the file's format stays fixed.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string line =
        format_line(msg.time, from_spdlog(msg.level), view(msg.logger_name), view(msg.payload));
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Formats on the logging thread and hands the finished line to the writer.
class QueueSink final : public spdlog::sinks::sink {
 public:
  explicit QueueSink(std::shared_ptr<WriterState> state) : state_(std::move(state)) {}

  // May run on several threads at once without a lock of its own: the buffer is local, the
  // formatter has no state and push takes the mutex.
  void log(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buffer;
    formatter_.format(msg, buffer);
    state_->push(std::string(buffer.data(), buffer.size()));
  }
  // Bounded because the writer may be stuck, or may itself be the thread that is panicking, in
  // which case no progress can come.
  void flush() override { state_->wait_written(kPanicFlushWait); }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<WriterState> state_;
  LineFormatter formatter_;
};

// The process-wide logger. Each record names its own target, which takes the
// place of spdlog's logger name; records made through spdlog directly carry
// the logger's name "pelu" as their target.
class Subscriber final : public spdlog::logger {
 public:
  explicit Subscriber(spdlog::sink_ptr sink) : spdlog::logger("pelu", std::move(sink)) {
    set_level(spdlog::level::info);
    // No record triggers a flush by its level; otherwise logging threads would wait for the disk
    // through the sink's flush.
    flush_on(spdlog::level::off);
  }

  // Expects the caller to have checked the level, hence the fixed true below. The message only
  // borrows its texts, which is enough because the sink formats it before this call returns.
  void write(Level level, std::string_view target, std::string_view body) {
    spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog_view(target), to_spdlog(level),
                                 spdlog_view(body));
    log_it_(msg, true, tracer_.enabled());
  }
};

// Never destroyed, so that threads still logging at exit find it intact.
std::atomic<std::shared_ptr<Subscriber>>& subscriber_slot() {
  static auto* slot = new std::atomic<std::shared_ptr<Subscriber>>();
  return *slot;
}

void flush_for_panic() {
  if (auto subscriber = subscriber_slot().load()) subscriber->flush();
}

// An exception not derived from std::exception, or a call without an active one, leaves the
// message unset, so the record holds just the unknown location.
[[noreturn]] void on_terminate() noexcept {
  PanicInfo info;
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& exception) {
      info.message = exception.what();
    } catch (...) {
    }
  }
  log_panic(info);
  flush_for_panic();
  std::abort();
}

}  // namespace

WriterGuard::WriterGuard(std::shared_ptr<WriterState> state) : state_(std::move(state)) {}
WriterGuard::WriterGuard(WriterGuard&&) noexcept = default;
WriterGuard& WriterGuard::operator=(WriterGuard&&) noexcept = default;

WriterGuard::~WriterGuard() {
  // A guard that has been moved from holds no state and has nothing to stop.
  if (!state_) return;
  {
    // Set under the mutex so that the writer cannot miss it between testing its condition and
    // falling asleep. The lock is released before the join, since the writer needs it to finish.
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->has_lines.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
}

std::uint64_t WriterGuard::dropped_lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

// Has no time limit, unlike the flush used for panics, so it blocks for as long as the disk does.
// The guard must not have been moved from.
void WriterGuard::flush() const {
  state_->wait_written(std::nullopt);
}

// ---------------------------------------------------------------------------
// Records

bool enabled(Level level) {
  // The loaded pointer is a shared copy, which keeps the logger alive for this call even if
  // another one is installed meanwhile.
  auto subscriber = subscriber_slot().load();
  return subscriber && subscriber->should_log(to_spdlog(level));
}

void log(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
  try {
    auto subscriber = subscriber_slot().load();
    // Comes before format_body so that a filtered record costs no formatting.
    if (!subscriber || !subscriber->should_log(to_spdlog(level))) return;
    subscriber->write(level, target, format_body(message, fields));
  } catch (...) {
    // A record that cannot be made is lost, like one that finds the queue full.
  }
}

void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  log(Level::Trace, target, message, fields);
}
void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  log(Level::Debug, target, message, fields);
}
void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  log(Level::Info, target, message, fields);
}
void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  log(Level::Warn, target, message, fields);
}
void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  log(Level::Error, target, message, fields);
}

// ---------------------------------------------------------------------------
// Start-up

std::optional<WriterGuard> init_logging(const fs::path& folder, TimePoint start, Clock clock) {
  if (!clock) clock = [] { return system_clock::now(); };
  std::error_code ignored;
  // An error here is ignored because opening the file tries the folder again and reports the
  // failure.
  fs::create_directories(folder, ignored);
  delete_old_files(folder, start);

  auto file = DailyFile::open(folder, start);
  if (!file) {
    write_stderr_line("failed to initialize rolling log file appender: " + file.error());
    return std::nullopt;
  }

  auto state = std::make_shared<WriterState>();
  try {
    // The thread takes ownership of the file. A raw pointer to the state is enough, because the
    // guard's destructor joins the thread before giving up its share.
    state->thread = std::thread([raw = state.get(), file = std::move(file.value()), clock]() mutable {
      raw->run(std::move(file), clock);
    });
  } catch (const std::system_error& failure) {
    write_stderr_line(std::string("failed to start the log writer thread: ") + failure.what());
    return std::nullopt;
  }

  auto subscriber = std::make_shared<Subscriber>(std::make_shared<QueueSink>(state));
  subscriber_slot().store(subscriber);
  // Records made through spdlog's own functions reach the same file.
  spdlog::set_default_logger(subscriber);
  return WriterGuard(std::move(state));
}

std::optional<WriterGuard> init_logging(const shell::Paths& paths, TimePoint start) {
  auto folder = claim_log_folder(paths);
  if (!folder) {
    write_stderr_line("failed to initialize rolling log file appender: " + folder.error());
    return std::nullopt;
  }
  return init_logging(*folder, start);
}

std::optional<WriterGuard> init_logging(const shell::App& app) {
  return init_logging(app.paths(), system_clock::now());
}

// ---------------------------------------------------------------------------
// Panics

std::string panic_text(const PanicInfo& info) {
  std::string text = "panicked at ";
  if (info.file.empty()) {
    text += "<unknown location>";
  } else {
    text += fmt::format("{}:{}:{}", info.file, info.line, info.column);
  }
  if (info.message) {
    text += ":\n";
    text += *info.message;
  }
  return text;
}

void log_panic(const PanicInfo& info) {
  // Checked here as well as in log, so that no panic text is built when it would be discarded.
  if (!enabled(Level::Error)) return;
  try {
    log(Level::Error, kPanicTarget, "PANIC: " + panic_text(info));
  } catch (...) {
  }
}

void panic(std::string_view message, std::source_location location) {
  log_panic(PanicInfo{location.file_name(), location.line(), location.column(), std::string(message)});
  // Must come between logging and aborting: abort runs no destructors, so the guard would not
  // drain the queue and the record could be lost.
  flush_for_panic();
  std::abort();
}

// The handler applies to the whole process. If it runs before a logger is installed, the process
// aborts without leaving a record.
void install_panic_hook() {
  std::set_terminate(&on_terminate);
}

}  // namespace pelu::logging
