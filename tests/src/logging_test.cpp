/*
 * Tests the logging code from single functions up to the whole pipeline: line, timestamp and field
 * text, daily file names and rotation, deletion of old files, the claim on the fallback folder,
 * and panic records. Tests that touch the disk work in temporary folders of their own and pass
 * times in as fixed values or through a Clock, except where the real time does not matter. In the
 * pipeline tests a record goes from the calling thread through a bounded queue to a writer thread,
 * so a test has to flush the guard before it reads the files back. Tests that end in an abort run
 * that part in a child process and read its log files or standard error from the parent.
 */
#include "logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/shell.h"

namespace pelu::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;

// A uniquely named temporary folder that lives as long as the object. Declare it before any log
// guard that writes into it: locals are destroyed in reverse order, so the guard goes first and
// the folder is removed last.
class Folder {
 public:
  Folder() {
    std::random_device seed;
    // Two random draws in the name keep test processes running side by side out of each other's
    // folders.
    path_ = fs::temp_directory_path() / ("pelu-logging-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~Folder() {
    // The overload taking an error code does not report a failed removal by throwing, which inside
    // a destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Builds a time from UTC calendar fields: the date gives midnight and the rest is added to it. The
// last argument counts microseconds, so utc(2026, 3, 4, 5, 6, 7, 89) is 05:06:07.000089.
TimePoint utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0,
              int micros = 0) {
  return TimePoint(sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) +
                   seconds(second) + microseconds(micros));
}

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, so a missing
// file and an empty one look the same to the caller.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at line feeds. A final line feed adds no empty entry: "a\nb\n" gives two lines, and so
// does "a\nb".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Creates a small file whose modification time is `written`. The temporary stream is closed at the
// end of its own statement, before the time is set; a later close would write the content out and
// move the time to now.
void touch(const fs::path& path, TimePoint written) {
  std::ofstream(path) << "x";
  // File times use file_clock, whose epoch may differ from that of the system clock, hence the
  // conversion.
  fs::last_write_time(path, file_clock::from_sys(written));
}

// --- line format -----------------------------------------------------------

TEST(LoggingFormat, Lines) {
  // 89 microseconds must come out as .000089, which checks the zero padding of the fraction.
  const TimePoint at = utc(2026, 3, 4, 5, 6, 7, 89);
  // The expected lines right-align the level in five columns, so INFO and WARN get an extra space.
  // Bytes c2 80 to c2 9f encode U+0080 to U+009F and are escaped as code points, while U+00A0, one
  // past that range, stays. The last row also pins that a carriage return and the byte 01 pass
  // through unchanged.
  struct Case {
    Level level;
    std::string target;
    std::string body;
    std::string expected;
  } cases[] = {
      {Level::Info, "a::b", "started", "2026-03-04T05:06:07.000089Z  INFO a::b: started\n"},
      {Level::Warn, "a::b", "slow", "2026-03-04T05:06:07.000089Z  WARN a::b: slow\n"},
      {Level::Error, "pelu_lib::logging", "bad",
       "2026-03-04T05:06:07.000089Z ERROR pelu_lib::logging: bad\n"},
      {Level::Debug, "x", "d", "2026-03-04T05:06:07.000089Z DEBUG x: d\n"},
      {Level::Trace, "x", "t", "2026-03-04T05:06:07.000089Z TRACE x: t\n"},
      // Control characters that move a terminal are escaped; line feed and tab stay.
      {Level::Info, "t", "a\x1b[31mb\x07\x08\x0c\x7f",
       "2026-03-04T05:06:07.000089Z  INFO t: a\\x1b[31mb\\x07\\x08\\x0c\\x7f\n"},
      {Level::Info, "t", "c1 \xc2\x80 \xc2\x85 \xc2\x9f nbsp \xc2\xa0 \xc3\xa9",
       "2026-03-04T05:06:07.000089Z  INFO t: c1 \\u{80} \\u{85} \\u{9f} nbsp \xc2\xa0 \xc3\xa9\n"},
      {Level::Info, "t", "one\ntwo\tthree\r\x01",
       "2026-03-04T05:06:07.000089Z  INFO t: one\ntwo\tthree\r\x01\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_line(at, c.level, c.target, c.body), c.expected) << c.body;
  }
}

// The time one microsecond before the epoch needs rounding down, not towards zero: it belongs to
// second 59 of the day before, with fraction 999999.
TEST(LoggingFormat, Timestamps) {
  struct Case {
    TimePoint time;
    std::string expected;
  } cases[] = {
      {TimePoint{}, "1970-01-01T00:00:00.000000Z"},
      {utc(2026, 12, 31, 23, 59, 59, 999999), "2026-12-31T23:59:59.999999Z"},
      // Below a microsecond is cut, not rounded.
      {utc(2026, 1, 2, 3, 4, 5, 6) + nanoseconds(999), "2026-01-02T03:04:05.000006Z"},
      {TimePoint{} - microseconds(1), "1969-12-31T23:59:59.999999Z"},
      {utc(2024, 2, 29, 12), "2024-02-29T12:00:00.000000Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_timestamp(c.time), c.expected);
}

TEST(LoggingFormat, FieldsInDebugForm) {
  // The integer is the largest 64-bit unsigned value, which a signed conversion would turn into
  // -1. The field "log.target" must not show in the output. The last literal is split after \x1b
  // because a hex escape takes in every hex digit that follows, and the "f" would become part of
  // it.
  const std::vector<Field> fields = {
      {"items", 5},
      {"label", "main"},
      {"ok", true},
      {"ratio", 1.0},
      {"half", 0.5},
      {"delta", -3},
      {"size", std::uint64_t{18446744073709551615u}},
      {"log.target", "hidden"},
      {"quoted",
       "a\"b\\c\nd\te\x1b"
       "f\xc2\x85"},
  };
  EXPECT_EQ(format_body("started", fields),
            "started items=5 label=\"main\" ok=true ratio=1.0 half=0.5 delta=-3 size=18446744073709551615 "
            "quoted=\"a\\\"b\\\\c\\nd\\te\\u{1b}f\\u{85}\"");
  // Without a message there is no leading space, and without fields no trailing one.
  EXPECT_EQ(format_body("", std::vector<Field>{{"a", 1}, {"b", 2}}), "a=1 b=2");
  EXPECT_EQ(format_body("plain", {}), "plain");
}

// --- file names and rotation --------------------------------------------------

TEST(LoggingFiles, NameAndRotationByUtcDate) {
  // The rotation time is the next UTC midnight strictly after the given time: midnight of the 16th
  // itself gives the 17th, not the 16th again. The other rows cross a year's end and both sides of
  // a leap day.
  struct Case {
    TimePoint time;
    std::string name;
    TimePoint rotation;
  } cases[] = {
      {utc(2026, 12, 15, 23, 59, 59, 999999), "pelu.2026-12-15.log", utc(2026, 12, 16)},
      {utc(2026, 12, 16), "pelu.2026-12-16.log", utc(2026, 12, 17)},
      {utc(2026, 12, 31, 12), "pelu.2026-12-31.log", utc(2027, 1, 1)},
      {utc(2024, 2, 28, 23, 0), "pelu.2024-02-28.log", utc(2024, 2, 29)},
      {utc(2024, 2, 29, 1), "pelu.2024-02-29.log", utc(2024, 3, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log_file_name(c.time), c.name);
    EXPECT_EQ(next_rotation(c.time), c.rotation) << c.name;
  }
}

TEST(LoggingFiles, LastMicrosecondAndMidnightGoToTwoFiles) {
  Folder folder;
  const TimePoint before = utc(2026, 12, 15, 23, 59, 59, 999999);
  const TimePoint midnight = utc(2026, 12, 16);
  {
    // The inner scope destroys the DailyFile before the files are read back, so the result does
    // not depend on when it flushes.
    auto file = DailyFile::open(folder.path(), before);
    ASSERT_TRUE(file.ok()) << file.error();
    file->write("before\n", before);
    // The time passed with each line picks the file, so this write must switch to the new day
    // before its text goes out.
    file->write("midnight\n", midnight);
    file->write("later\n", midnight + hours(5));
    EXPECT_EQ(file->path(), folder.path() / "pelu.2026-12-16.log");
  }
  EXPECT_EQ(read_file(folder.path() / "pelu.2026-12-15.log"), "before\n");
  EXPECT_EQ(read_file(folder.path() / "pelu.2026-12-16.log"), "midnight\nlater\n");
}

// Each round opens the same day's file anew. The second open has to keep "one", so it must append
// and not truncate. Neither "a" nor "b" exists before the first round.
TEST(LoggingFiles, AppendsToTheDaysFileAndCreatesTheFolder) {
  Folder folder;
  const fs::path logs = folder.path() / "a" / "b";
  const TimePoint day = utc(2026, 5, 1, 8);
  for (const char* line : {"one\n", "two\n"}) {
    auto file = DailyFile::open(logs, day);
    ASSERT_TRUE(file.ok()) << file.error();
    file->write(line, day);
  }
  EXPECT_EQ(read_file(logs / "pelu.2026-05-01.log"), "one\ntwo\n");
}

TEST(LoggingFiles, OldFilesDeletedByAgeOnly) {
  Folder folder;
  Folder elsewhere;
  const TimePoint start = utc(2026, 12, 15, 10);
  const fs::path outside = elsewhere.path() / "someone-elses.txt";
  // At 30 days old this file is well past the limit, so a cleanup that followed the link to it
  // would delete it and fail the check below.
  touch(outside, start - days(30));
  enum class Kind { File, Folder, Link, Fifo };
  struct Entry {
    std::string name;
    TimePoint written;
    Kind kind;
    bool kept;
  } entries[] = {
      {"pelu.2026-12-08.log", start - days(7), Kind::File, true},                // exactly 7 days
      {"pelu.2026-12-07.log", start - days(7) - seconds(1), Kind::File, false},  // 7 days and a second
      {"pelu.2026-12-14.log", start - days(1), Kind::File, true},
      {"pelu.2027-01-01.log", start + hours(1), Kind::File, true},  // dated in the future
      {"notes.txt", start - days(8), Kind::File, false},            // any name
      {"old-folder", start - days(8), Kind::Folder, true},          // sub-folders stay
      {"old-link", start - days(8), Kind::Link, true},              // links stay, and what they point to
      {"old-fifo", start - days(8), Kind::Fifo, true},              // so does anything but a regular file
  };
  for (const Entry& e : entries) {
    const fs::path path = folder.path() / e.name;
    switch (e.kind) {
      case Kind::File:
        touch(path, e.written);
        // Regular files already have their time from touch, so they skip the time setting below
        // the switch. The other kinds cannot use touch: it would write through the link, and
        // opening a FIFO for writing waits for a reader.
        continue;
      case Kind::Folder:
        fs::create_directory(path);
        break;
      case Kind::Link:
        fs::create_symlink(outside, path);
        break;
      case Kind::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    }
    // Splits the time into whole seconds and the nanoseconds left over, as timespec wants them.
    // The dates lie after 1970, so the remainder is never negative; 1.5 s would give {1,
    // 500000000}.
    const auto since_epoch = duration_cast<nanoseconds>(e.written.time_since_epoch()).count();
    const timespec times[2] = {{since_epoch / 1'000'000'000, since_epoch % 1'000'000'000},
                               {since_epoch / 1'000'000'000, since_epoch % 1'000'000'000}};
    // Sets the link's own time. Without the no-follow flag the call would change the file it
    // points to, and the link itself would still be new.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << e.name;
  }
  delete_old_files(folder.path(), start);
  for (const Entry& e : entries) {
    // symlink_status looks at the entry itself, so a link counts as present whether or not its
    // target is.
    EXPECT_EQ(fs::exists(fs::symlink_status(folder.path() / e.name)), e.kept) << e.name;
  }
  EXPECT_TRUE(fs::exists(outside));

  delete_old_files(folder.path() / "missing", start);  // an unlistable folder is left alone
}

// The temporary folder is used only while app_data_dir is unset. The identifier is added only in
// that case, because the data folder's path already ends with it.
TEST(LoggingFiles, FolderFromThePaths) {
  shell::Paths paths;
  paths.temp_dir = "/tmp";
  EXPECT_EQ(resolve_log_folder(paths), fs::path("/tmp/com.morvanta.pelu/logs"));
  paths.app_data_dir = "/home/u/.local/share/com.morvanta.pelu";
  EXPECT_EQ(resolve_log_folder(paths), fs::path("/home/u/.local/share/com.morvanta.pelu/logs"));
}

// The fallback under the shared temporary folder is taken only when it is
// this user's own; what another local user could have placed there is refused.
TEST(LoggingFiles, FallbackFolderMustBeOurOwn) {
  constexpr uid_t kOtherUser = 4242;
  const bool can_chown = ::geteuid() == 0;
  struct Case {
    std::string what;
    // Prepares the temporary folder before the claim. `victim` is a folder outside it that planted
    // links point to.
    std::function<void(const fs::path& temp, const fs::path& victim)> plant;
    std::string refusal;  // empty: the folder is taken
    bool needs_chown = false;
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path&, const fs::path&) {}, ""},
      {"our own folders, too open",
       [](const fs::path& temp, const fs::path&) {
         fs::create_directories(temp / "com.morvanta.pelu" / "logs");
         // Mode 0777 on both levels: the claim must take the folders and tighten each to 0700, as
         // checked below.
         fs::permissions(temp / "com.morvanta.pelu", fs::perms::all);
         fs::permissions(temp / "com.morvanta.pelu" / "logs", fs::perms::all);
       },
       ""},
      {"the folder a link",
       [](const fs::path& temp, const fs::path& victim) { fs::create_directory_symlink(victim, temp / "com.morvanta.pelu"); },
       "com.morvanta.pelu is not a folder"},
      {"logs a link",
       [](const fs::path& temp, const fs::path& victim) {
         fs::create_directory(temp / "com.morvanta.pelu");
         fs::create_directory_symlink(victim, temp / "com.morvanta.pelu" / "logs");
       },
       "logs is not a folder"},
      {"logs a file",
       [](const fs::path& temp, const fs::path&) {
         fs::create_directory(temp / "com.morvanta.pelu");
         std::ofstream(temp / "com.morvanta.pelu" / "logs") << "x";
       },
       "logs is not a folder"},
      {"the folder another user's",
       [](const fs::path& temp, const fs::path&) {
         fs::create_directory(temp / "com.morvanta.pelu");
         // A failed assertion here returns from this lambda only, and the test goes on to the
         // checks for the row.
         ASSERT_EQ(::chown((temp / "com.morvanta.pelu").c_str(), kOtherUser, kOtherUser), 0);
       },
       "com.morvanta.pelu belongs to another user", true},
      {"logs another user's",
       [](const fs::path& temp, const fs::path&) {
         fs::create_directories(temp / "com.morvanta.pelu" / "logs");
         ASSERT_EQ(::chown((temp / "com.morvanta.pelu" / "logs").c_str(), kOtherUser, kOtherUser), 0);
       },
       "logs belongs to another user", true},
  };
  for (const Case& c : cases) {
    if (c.needs_chown && !can_chown) {
      std::printf("[  SKIPPED ] %s: needs root to give a folder to another user\n", c.what.c_str());
      continue;
    }
    Folder temp;
    Folder victim;
    const TimePoint start = system_clock::now();
    // Old enough for the cleanup to delete, so a logger that followed a planted link would show it
    // by removing this file.
    touch(victim.path() / "old-notes.txt", start - days(30));
    c.plant(temp.path(), victim.path());
    shell::Paths paths;
    paths.temp_dir = temp.path();

    ::testing::internal::CaptureStderr();
    // Logging is started only for the rows expected to be refused. It runs before the direct
    // claim, so it meets the folder just as it was planted.
    auto guard = c.refusal.empty() ? std::nullopt : init_logging(paths, start);
    const std::string said = ::testing::internal::GetCapturedStderr();
    auto claimed = claim_log_folder(paths);
    if (c.refusal.empty()) {
      ASSERT_TRUE(claimed.ok()) << c.what << ": " << claimed.error();
      EXPECT_EQ(*claimed, temp.path() / "com.morvanta.pelu" / "logs") << c.what;
      for (const fs::path& made : {temp.path() / "com.morvanta.pelu", *claimed}) {
        // lstat does not follow links, so the mode is that of the entry itself; the mask drops the
        // file type bits.
        struct stat info {};
        ASSERT_EQ(::lstat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << c.what << ": " << made;
      }
      continue;
    }
    ASSERT_FALSE(claimed.ok()) << c.what;
    EXPECT_THAT(claimed.error(), HasSubstr(c.refusal)) << c.what;
    // Logging stays off with the one line on standard error, and nothing of
    // the planted folder's target is deleted or written.
    EXPECT_FALSE(guard.has_value()) << c.what;
    // Nothing changes between the two attempts, so the direct claim's error has to be the one that
    // logging printed.
    EXPECT_EQ(said, "failed to initialize rolling log file appender: " + claimed.error() + "\n") << c.what;
    EXPECT_EQ(lines_of(said).size(), 1u);
    std::vector<std::string> victim_files;
    // Exactly one entry may be found: a missing one means the cleanup went through the link, an
    // extra one means a log file was created there.
    for (const auto& entry : fs::directory_iterator(victim.path())) victim_files.push_back(entry.path().filename());
    EXPECT_EQ(victim_files, std::vector<std::string>{"old-notes.txt"}) << c.what;
  }
}

// --- panics ------------------------------------------------------------------

TEST(LoggingPanic, Text) {
  // With a message the location ends in a colon and the message starts on a new line; without one
  // the colon is left out too. An empty file name stands for an unknown location, and its line and
  // column are not shown.
  EXPECT_EQ(panic_text({"src/tray.cpp", 42, 7, "menu failed"}),
            "panicked at src/tray.cpp:42:7:\nmenu failed");
  EXPECT_EQ(panic_text({"src/tray.cpp", 42, 7, std::nullopt}), "panicked at src/tray.cpp:42:7");
  EXPECT_EQ(panic_text({"", 0, 0, "boom"}), "panicked at <unknown location>:\nboom");
}

// --- the whole road: init_logging, the writer thread, the installed logger ---

// A clock for the writer that reads `first` once and `then` afterwards.
Clock two_step_clock(TimePoint first, TimePoint then) {
  // The counter is shared, so copies of the clock go on with one count instead of each starting
  // with `first` again. It is atomic because the clock is read on the writer thread.
  auto calls = std::make_shared<std::atomic<int>>(0);
  return [=] { return calls->fetch_add(1) == 0 ? first : then; };
}

// Follows records from each entry point to the files: the level functions, spdlog itself and
// log_panic. The two debug and trace calls must leave nothing behind.
TEST(LoggingInit, WritesFilteredRecordsAndRotates) {
  Folder folder;
  const TimePoint start = utc(2026, 12, 15, 23, 59, 59);
  touch(folder.path() / "pelu.2026-12-01.log", start - days(14));

  // The first line is stamped in the last microsecond of the 15th and the later ones at midnight,
  // so the first record stays alone in the old file. This holds only if the clock is read once per
  // record and not during start-up, which has its own `start`.
  auto guard = init_logging(folder.path(), start,
                            two_step_clock(utc(2026, 12, 15, 23, 59, 59, 999999), utc(2026, 12, 16)));
  ASSERT_TRUE(guard.has_value());
  EXPECT_FALSE(fs::exists(folder.path() / "pelu.2026-12-01.log"));
  EXPECT_TRUE(enabled(Level::Info));
  EXPECT_FALSE(enabled(Level::Debug));

  info("a::b", "started", {{"items", 2}});
  debug("a::b", "not written");
  trace("a::b", "not written");
  warn("a::b", "careful\x1b");
  spdlog::info("through spdlog {}", 7);
  log_panic({"src/x.cpp", 3, 9, "it broke"});
  error("a::b", "last");
  // Records are written on another thread; without the flush the files might be read before the
  // lines are there.
  guard->flush();

  const auto first = lines_of(read_file(folder.path() / "pelu.2026-12-15.log"));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_THAT(
      first[0],
      ::testing::MatchesRegex(
          R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z  INFO a::b: started items=2)"));

  const auto second = lines_of(read_file(folder.path() / "pelu.2026-12-16.log"));
  // Four records make five lines, because the panic's message stands on a line of its own.
  ASSERT_EQ(second.size(), 5u);
  EXPECT_THAT(second[0], ::testing::EndsWith("  WARN a::b: careful\\x1b"));
  EXPECT_THAT(second[1], ::testing::EndsWith("  INFO pelu: through spdlog 7"));
  EXPECT_THAT(second[2], ::testing::EndsWith(" ERROR pelu_lib::logging: PANIC: panicked at src/x.cpp:3:9:"));
  EXPECT_EQ(second[3], "it broke");
  EXPECT_THAT(second[4], ::testing::EndsWith(" ERROR a::b: last"));
  EXPECT_EQ(guard->dropped_lines(), 0u);
}

// Fills the queue while the writer is held, then checks that the newest lines are lost and the
// older ones kept, with the caller never blocked.
TEST(LoggingInit, FullQueueDropsNewLines) {
  Folder folder;
  const TimePoint start = utc(2026, 6, 1, 12);
  std::promise<void> writer_busy;
  std::promise<void> release;
  // A shared future can be copied into the clock's lambda, which a plain future cannot.
  std::shared_future<void> released = release.get_future().share();
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The writer blocks on its first line, so the queue fills behind it.
  Clock clock = [&writer_busy, released, calls, start] {
    // Only the first reading signals and waits. A second set_value on the same promise would
    // throw.
    if (calls->fetch_add(1) == 0) {
      writer_busy.set_value();
      released.wait();
    }
    return start;
  };

  auto guard = init_logging(folder.path(), start, clock);
  ASSERT_TRUE(guard.has_value());
  info("q", "line 0");
  writer_busy.get_future().wait();
  const std::size_t extra = 3;
  for (std::size_t i = 1; i <= kQueueCapacity + extra; ++i) info("q", "line " + std::to_string(i));
  EXPECT_EQ(guard->dropped_lines(), extra);
  // The release has to come before the flush, since the writer cannot empty the queue while its
  // clock waits.
  release.set_value();
  guard->flush();

  const auto lines = lines_of(read_file(folder.path() / "pelu.2026-06-01.log"));
  ASSERT_EQ(lines.size(), kQueueCapacity + 1);
  EXPECT_THAT(lines.front(), ::testing::EndsWith("q: line 0"));
  EXPECT_THAT(lines.back(), ::testing::EndsWith("q: line " + std::to_string(kQueueCapacity)));
}

// The text of every file in `folder`, oldest name first.
std::string all_logs(const fs::path& folder) {
  // The dates in the names are zero-padded, so sorting by name is sorting by day. Reading all
  // files keeps a test on the real clock right when midnight passes during it.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& file : files) text += read_file(file);
  return text;
}

TEST(LoggingDeath, UnopenableFolderPrintsOneLineAndPanicsLeaveNoTrace) {
  // A fresh process, so that no logger from another test is installed.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Folder folder;
  const fs::path blocker = folder.path() / "blocker";
  // A regular file in the place of a parent folder makes creating "logs" fail with "Not a
  // directory", whatever rights the user running the test has.
  std::ofstream(blocker) << "a regular file";
  const fs::path logs = blocker / "logs";
  // Exit codes 3 and 4 tell a wrongly started logger from a wrongly enabled level; neither matches
  // the expected abort. Standard error must equal the one line exactly, so the record and both
  // panics may print nothing.
  EXPECT_EXIT(
      {
        if (init_logging(logs, system_clock::now())) std::_Exit(3);
        if (enabled(Level::Error)) std::_Exit(4);
        info("a::b", "lost");
        log_panic({"src/x.cpp", 1, 1, "lost panic"});
        panic("lost too");
      },
      ::testing::KilledBySignal(SIGABRT),
      ::testing::StrEq(
          "failed to initialize rolling log file appender: failed to create log directory: Not a "
          "directory\n"));
  EXPECT_FALSE(fs::exists(logs));
  // Restores the saved style for the tests below. They read logs from a folder named by the
  // parent, which a forked child shares; a re-executed child would run the test from its start and
  // make a Folder with another random name.
  GTEST_FLAG_SET(death_test_style, style);
}

// The child aborts without running the guard's destructor, so both lines can be found only if
// panic gets them to disk before it aborts. The location must be the caller's, in this test file.
TEST(LoggingDeath, PanicHelperLogsThenAborts) {
  Folder folder;
  EXPECT_EXIT(
      {
        auto guard = init_logging(folder.path(), system_clock::now());
        if (!guard) std::_Exit(3);
        panic("the tray is gone");
      },
      ::testing::KilledBySignal(SIGABRT), Not(HasSubstr("tray is gone")));
  const auto lines = lines_of(all_logs(folder.path()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0],
              ::testing::MatchesRegex(
                  R"(.* ERROR pelu_lib::logging: PANIC: panicked at .*logging_test\.cpp:[0-9]+:[0-9]+:)"));
  EXPECT_EQ(lines[1], "the tray is gone");
}

// An exception leaving a thread's function calls std::terminate, where the installed hook logs its
// what() text. The exception carries no source location, hence the unknown one in the record. The
// join never returns, as the abort ends the child first.
TEST(LoggingDeath, UncaughtExceptionIsLoggedAsPanic) {
  Folder folder;
  EXPECT_EXIT(
      {
        auto guard = init_logging(folder.path(), system_clock::now());
        if (!guard) std::_Exit(3);
        install_panic_hook();
        std::thread([] { throw std::runtime_error("worker failed"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), Not(HasSubstr("worker failed")));
  const auto lines = lines_of(all_logs(folder.path()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0],
              ::testing::EndsWith(" ERROR pelu_lib::logging: PANIC: panicked at <unknown location>:"));
  EXPECT_EQ(lines[1], "worker failed");
}

}  // namespace
}  // namespace pelu::logging
