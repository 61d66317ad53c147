/*
 * Exercises the way two daily log files become one bounded text. utf8_tail cuts a text at a
 * character start, usable_log_text accepts or refuses the bytes of one file, and
 * read_recent_logs_from joins yesterday's and today's files and cuts the joined text. The first
 * two run as plain functions over tables. The join runs on real files in a temporary folder with a
 * fixed time, which decides the file names. The last test goes through a started headless
 * application and calls commands by name.
 */
#include "commands/data_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "logging.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace pelu::commands::data {
namespace {

TEST(Utf8Tail, CutsOnACharacterStart) {
  struct Case {
    std::string text;
    std::size_t budget;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", 5, ""},
      {"abc", 3, "abc"},
      {"abcdef", 3, "def"},
      {"a\u00e9b", 2, "b"},              // the cut falls on the second byte of é
      {"a\u20acb", 3, "b"},              // inside a three-byte character
      {"a\U0001F600b", 4, "b"},          // inside a four-byte character
      {"a\U0001F600b", 5, "\U0001F600b"},
      {"abc", 0, ""},
      {"x\u00e9", 1, ""},                // budget smaller than the last character
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_tail(c.text, c.budget), c.expected) << c.text << " / " << c.budget;

  // A text of exactly the budget comes back whole; one more byte in front costs just that byte.
  std::string exact(kRecentLogsBudget, 'a');
  EXPECT_EQ(utf8_tail(exact, kRecentLogsBudget), exact);
  std::string ascii = "b" + exact;
  EXPECT_EQ(utf8_tail(ascii, kRecentLogsBudget), exact);
  // The cut at offset 1 lands inside the two-byte character, so both its bytes go and the result
  // is one byte under the budget.
  std::string two_byte = "\u00e9" + std::string(kRecentLogsBudget - 1, 'a');  // 153,601 bytes
  EXPECT_EQ(utf8_tail(two_byte, kRecentLogsBudget).size(), kRecentLogsBudget - 1);
}

// A tail is dropped only if more bytes could still complete it. \xE0 alone could go on, but
// \xE0\x80 could not, since the byte after \xE0 must lie in A0 to BF, so that file is refused with
// nullopt.
TEST(UsableLogText, OnlyACutShortLastCharacterIsForgiven) {
  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"line one\nline \u00e9\n", "line one\nline \u00e9\n"},
      {"partial \xC3", "partial "},
      {"partial \xE2\x82", "partial "},
      {"partial \xF0\x9F\x98", "partial "},
      {"partial \xE0", "partial "},
      {"bad \xFF end", std::nullopt},
      {"bad end \xFF", std::nullopt},
      {"bad \xC3( then \xC3", std::nullopt},   // invalid elsewhere: the whole file goes
      {"overlong \xE0\x80", std::nullopt},      // no character starts like this
      {"stray \x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(usable_log_text(c.content), c.expected) << c.content;
}

struct RecentLogs : ::testing::Test {
  // The name comes from the logging code, so writer and reader agree on it. Binary mode keeps the
  // bytes as given, an earlier file of that day is replaced, and the temporary stream closes at
  // the end of the statement, before any read.
  void write(std::chrono::system_clock::time_point day, const std::string& content) {
    std::ofstream(dir.path() / logging::log_file_name(day), std::ios::binary) << content;
  }
  testing::TempDir dir;
  // 00:30 UTC on 14 December 2026: yesterday is the 13th.
  std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} +
                                             std::chrono::minutes(30);
  // Must stay below now: members are initialized in the order they are declared.
  std::chrono::system_clock::time_point yesterday = now - std::chrono::hours(24);
};

// The separator is added even when yesterday's text already ends in a line feed, hence the blank
// line. An empty yesterday adds neither text nor separator, but an empty today still brings the
// separator, so "y" becomes "y\n".
TEST_F(RecentLogs, JoinsYesterdayAndTodayWithOneLineFeed) {
  EXPECT_EQ(read_recent_logs_from(dir.path() / "missing", now), "");
  EXPECT_EQ(read_recent_logs_from(dir.path(), now), "");
  write(now, "today\n");
  EXPECT_EQ(read_recent_logs_from(dir.path(), now), "today\n");
  write(yesterday, "yesterday\n");
  EXPECT_EQ(read_recent_logs_from(dir.path(), now), "yesterday\n\ntoday\n");
  write(yesterday, "");
  EXPECT_EQ(read_recent_logs_from(dir.path(), now), "today\n");
  write(yesterday, "y");
  write(now, "");
  EXPECT_EQ(read_recent_logs_from(dir.path(), now), "y\n");
  // Pins the literal file name, which the other checks take from log_file_name.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "pelu.2026-12-13.log"));
}

TEST_F(RecentLogs, FilesThatCannotBeReadAreLeftOut) {
  // What stands at a day's name: absent, a folder, a file that opens but
  // cannot be read, or a file with this content.
  enum class Kind { Absent, Folder, Unreadable, Text };
  struct Day {
    Kind kind;
    std::string text;
  };
  const Day absent{Kind::Absent, ""}, folder{Kind::Folder, ""}, unreadable{Kind::Unreadable, ""};
  auto text = [](std::string content) { return Day{Kind::Text, std::move(content)}; };
  struct Case {
    Day yesterday, today;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {absent, absent, ""},
      {text("yesterday\n"), absent, "yesterday\n"},
      {absent, text("today\n"), "today\n"},
      {text("yesterday\n"), text("today\n"), "yesterday\n\ntoday\n"},
      {text(""), text("today\n"), "today\n"},
      {text("y"), text(""), "y\n"},
      {text("old \xFF record\n"), text("today\n"), "today\n"},
      {text("yesterday\n"), folder, "yesterday\n"},
      {folder, text("today\n"), "today\n"},
      {text("yesterday\n"), unreadable, "yesterday\n"},
      {unreadable, text("today\n"), "today\n"},
      {folder, unreadable, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // A new folder for each case, so that nothing an earlier case left stands at a day's name.
    testing::TempDir folder_of_case;
    // Absent matches none of the three conditions, so nothing is made at its path.
    for (auto [day, made] : {std::pair{yesterday, cases[i].yesterday}, std::pair{now, cases[i].today}}) {
      auto path = folder_of_case.path() / logging::log_file_name(day);
      if (made.kind == Kind::Folder) std::filesystem::create_directory(path);
      if (made.kind == Kind::Unreadable) testing::make_unreadable_file(path);
      if (made.kind == Kind::Text) std::ofstream(path, std::ios::binary) << made.text;
    }
    EXPECT_EQ(read_recent_logs_from(folder_of_case.path(), now), cases[i].expected);
  }
}

TEST_F(RecentLogs, InvalidFilesAreLeftOutAndTodaysPartialLineKept) {
  write(yesterday, "old \xFF record\n");
  write(now, "record one\nrecord \xE2\x82");
  EXPECT_EQ(read_recent_logs_from(dir.path(), now), "record one\nrecord ");
}

// The joined text has 163 bytes: 100, one line feed, then 60 and the two of the last character.
// Budget 61 leaves 59 letters and that character, 63 reaches back to the line feed, and 1 falls
// inside the last character and leaves nothing.
TEST_F(RecentLogs, TheJoinedTextIsCutToTheBudget) {
  write(yesterday, std::string(100, 'y'));
  write(now, std::string(60, 't') + "\u00e9");
  EXPECT_EQ(read_recent_logs_from(dir.path(), now, 61), std::string(59, 't') + "\u00e9");
  EXPECT_EQ(read_recent_logs_from(dir.path(), now, 63), std::string("\n").append(60, 't').append("\u00e9"));
  EXPECT_EQ(read_recent_logs_from(dir.path(), now, 1), "") << "the cut falls inside the last character";
}

TEST(GrabSelection, AnswersTheClipboardUnchanged) {
  testing::HeadlessApp app;
  ASSERT_TRUE(app.start().ok());
  app.shell->set_clipboard_text("  text with blanks \n");
  EXPECT_EQ(app.invoke("grab_selection").value, "  text with blanks \n");
  app.shell->set_clipboard_text(std::nullopt);
  auto failed = app.invoke("grab_selection");
  EXPECT_FALSE(failed.ok);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(failed.value.get<std::string>().rfind("Failed to read clipboard: ", 0), 0u);
  EXPECT_TRUE(app.invoke("read_recent_logs").value.is_string());
}

}  // namespace
}  // namespace pelu::commands::data
