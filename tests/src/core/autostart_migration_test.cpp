/*
 * Runs migrate_autostart_entries against in-memory fakes and checks what it prints, which entries
 * it touches in which order, and how often it tries to enable autostart. The fake manager is built
 * over the same entries object, so its "enable" lands in the same operation log as the reads and
 * deletes. The old entry opens the way to everything else: once it is removed and start is
 * re-enabled, the current entry is read back and may cause one more attempt.
 */
#include "autostart_migration.h"

#include <gtest/gtest.h>

#include "support/core_fakes.h"

namespace pelu {
namespace {

using testing::FakeAutostart;
using testing::FakeStartupEntries;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr const char* kStale =
    "[migrate] stale autostart 'Vorlan Kalm' from pre-rename product found — removing old launch entries\n";
constexpr const char* kStillOld = "[migrate] autostart entry still points at vorlan-kalm — re-registering for pelu.exe\n";

TEST(AutostartMigration, OldEntryIsRemovedEverywhereAndStartIsReEnabled) {
  // Presence decides, not content: an old entry with an empty command is cleaned up just like one
  // with a full command line.
  for (std::string content : {"", "C:\\old\\vorlan-kalm.exe --minimized"}) {
    FakeStartupEntries entries;
    entries.launch["Vorlan Kalm"] = content;
    entries.approval["Vorlan Kalm"] = true;
    entries.menu_links["Vorlan Kalm"] = true;
    FakeAutostart autostart(entries);
    CaptureStderr();
    migrate_autostart_entries(entries, &autostart);
    EXPECT_EQ(GetCapturedStderr(), kStale) << content;
    // The current entry is read only after "enable", so the check for the old program sees what
    // enabling left there.
    EXPECT_EQ(entries.operations, (std::vector<std::string>{"open", "read Vorlan Kalm", "delete launch Vorlan Kalm",
                                                            "delete approval Vorlan Kalm",
                                                            "delete menu link Vorlan Kalm", "enable", "read Pelu"}));
    EXPECT_TRUE(entries.approval.empty());
    EXPECT_TRUE(entries.menu_links.empty());
    EXPECT_EQ(autostart.enable_calls, 1);
    // A second start finds nothing and says nothing.
    entries.operations.clear();
    CaptureStderr();
    migrate_autostart_entries(entries, &autostart);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(autostart.enable_calls, 1);
  }
}

TEST(AutostartMigration, NothingHappensWithoutTheOldEntry) {
  FakeStartupEntries entries;
  // This entry names the old program, yet it is not even read: without the old entry the migration
  // ends after its first lookup.
  entries.launch["Pelu"] = "/opt/VORLAN-KALM/vorlan-kalm";
  FakeAutostart autostart(entries);
  CaptureStderr();
  migrate_autostart_entries(entries, &autostart);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(entries.operations, (std::vector<std::string>{"open", "read Vorlan Kalm"}));

  // The old entry exists now, but a store that cannot be opened ends the run before any read or
  // delete.
  entries.can_open = false;
  entries.launch["Vorlan Kalm"] = "x";
  entries.operations.clear();
  migrate_autostart_entries(entries, &autostart);
  EXPECT_EQ(entries.operations, (std::vector<std::string>{"open"}));
}

TEST(AutostartMigration, FailedEnableWithTheFormerExecutableReRegisters) {
  FakeStartupEntries entries;
  entries.launch["Vorlan Kalm"] = "x";
  // The failed enable leaves this command in place, and the match ignores case, so a second
  // attempt follows and prints the same failure again.
  entries.launch["Pelu"] = "/Opt/Vorlan-Kalm/VORLAN-KALM --minimized";
  FakeAutostart autostart(entries);
  autostart.failure = "permission denied";
  CaptureStderr();
  migrate_autostart_entries(entries, &autostart);
  std::string failed = "[migrate] could not re-enable autostart for current build: permission denied\n";
  EXPECT_EQ(GetCapturedStderr(), std::string(kStale) + failed + kStillOld + failed);
  EXPECT_EQ(autostart.enable_calls, 2);
  // The outdated entry is gone although the second attempt failed too, so no launch entry remains
  // under this name.
  EXPECT_EQ(entries.launch.count("Pelu"), 0u);
}

TEST(AutostartMigration, SuccessfulEnableRewritesTheCurrentEntry) {
  FakeStartupEntries entries;
  entries.launch["Vorlan Kalm"] = "x";
  entries.launch["Pelu"] = "/opt/vorlan-kalm/vorlan-kalm";
  // The second argument is the command a successful enable writes, so the read that follows finds
  // no old name and one attempt is enough.
  FakeAutostart autostart(entries, "/opt/pelu/pelu --minimized");
  CaptureStderr();
  migrate_autostart_entries(entries, &autostart);
  EXPECT_EQ(GetCapturedStderr(), kStale);
  EXPECT_EQ(autostart.enable_calls, 1);
  EXPECT_EQ(entries.launch["Pelu"], "/opt/pelu/pelu --minimized");
}

TEST(AutostartMigration, MissingManagerIsReportedTwiceWhenTheEntryStillNamesTheOldProgram) {
  FakeStartupEntries entries;
  entries.launch["Vorlan Kalm"] = "x";
  entries.launch["Pelu"] = "/usr/bin/vorlan-kalm.exe";
  CaptureStderr();
  // A null manager is allowed: each of the two attempts prints its message instead of calling
  // enable.
  migrate_autostart_entries(entries, nullptr);
  std::string missing = "[migrate] autostart manager unavailable — skipping re-enable\n";
  EXPECT_EQ(GetCapturedStderr(), std::string(kStale) + missing + kStillOld + missing);
}

TEST(AutostartMigration, NonAsciiLetterCaseIsFolded) {
  FakeStartupEntries entries;
  entries.launch["Vorlan Kalm"] = "x";
  // A multi-byte letter stands before the upper-case program name; two attempts show that the name
  // is still found.
  entries.launch["Pelu"] = "/home/ÜSER/VORLAN-KALM";
  FakeAutostart autostart(entries);
  autostart.failure = "no";
  CaptureStderr();
  migrate_autostart_entries(entries, &autostart);
  (void)GetCapturedStderr();
  EXPECT_EQ(autostart.enable_calls, 2);
}

}  // namespace
}  // namespace pelu
