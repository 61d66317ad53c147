/*
 * Checks the desktop files that stand in for URL scheme registration and startup entries, using
 * real files in temporary folders. The first tests cover quoting, writing and registering the URL
 * handler entry. The later ones read and delete autostart and menu entries through
 * XdgStartupEntries, and finally run migrate_autostart_entries over the same class.
 */
#ifdef PELU_HAVE_DESKTOP
#include "platform/linux/xdg_entries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace pelu::platform::linux_desktop {
namespace {

// Gives the whole file byte for byte, or an empty string if it cannot be opened.
std::string read(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(XdgEntries, ExecArgumentQuoting) {
  struct Case {
    std::string argument;
    std::optional<std::string> quoted;
  };
  // Two layers of escaping apply. Quoting puts a backslash before a quote, dollar sign, backtick
  // or backslash, then the desktop file's string rules double every backslash. A quote thus ends
  // up behind two backslashes, and a single backslash becomes four. A percent sign is doubled so
  // that it is not read as a field code, and a line break cannot be written at all.
  std::vector<Case> cases = {
      {"/opt/pelu/pelu", "\"/opt/pelu/pelu\""},
      {"/home/a b/pelu", "\"/home/a b/pelu\""},
      {"/x/\"q\"", "\"/x/\\\\\"q\\\\\"\""},
      {"/x/$HOME`id`", "\"/x/\\\\$HOME\\\\`id\\\\`\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"/x/100%", "\"/x/100%%\""},
      {"/x/line\nbreak", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.argument), c.quoted) << c.argument;
}

TEST(XdgEntries, UrlSchemeEntryIsWrittenAndReplaced) {
  testing::TempDir dir;
  // Neither folder exists yet; the write has to create both.
  auto applications = dir / "share" / "applications";
  UrlSchemeRegistration registration{"pelu", "com.morvanta.pelu", "/opt/Pelu App/pelu"};
  ASSERT_TRUE(write_url_scheme_entry(registration, applications).ok());
  auto file = applications / "pelu-url-handler.desktop";
  EXPECT_EQ(read(file),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=URL:com.morvanta.pelu protocol\n"
            "Exec=\"/opt/Pelu App/pelu\" %u\n"
            "MimeType=x-scheme-handler/pelu;\n"
            "NoDisplay=true\n"
            "Terminal=false\n");
  // The second write goes to the same file name, since only the program path changes, and must
  // replace the old Exec line.
  registration.executable = "/usr/bin/pelu";
  ASSERT_TRUE(write_url_scheme_entry(registration, applications).ok());
  EXPECT_EQ(read_desktop_entry_value(file, "Exec"), "\"/usr/bin/pelu\" %u");
  // Only the entry itself is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(applications), {}), 1);

  // An entry without a program to start is refused.
  registration.executable.clear();
  EXPECT_FALSE(write_url_scheme_entry(registration, applications).ok());
}

TEST(XdgEntries, RegistrationUsesTheDataHome) {
  testing::TempDir dir;
  // xdg-mime, where installed, writes the default into the config home.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  // The old values are copied, because setenv can invalidate the pointer from getenv. An unset
  // variable is kept as nullopt, so that it is unset again later and not left as an empty string.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    const char* old = std::getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  // The result is only stored here and checked after the environment is restored; no check in
  // between can leave the test early with the changed variables.
  Status status = register_url_scheme({"pelu", "com.morvanta.pelu", "/usr/bin/pelu"});
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  EXPECT_TRUE(status.ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "applications" / "pelu-url-handler.desktop"));
}

TEST(XdgEntries, StartupEntriesMapToAutostartAndMenuFiles) {
  testing::TempDir dir;
  auto autostart = dir / "autostart";
  auto applications = dir / "applications";
  std::filesystem::create_directories(autostart);
  std::filesystem::create_directories(applications);
  // Hidden=true switches the entry off, but its command can still be read below.
  std::ofstream(autostart / "Vorlan Kalm.desktop") << "[Desktop Entry]\nType=Application\nExec=/opt/vorlan-kalm/vorlan-kalm --minimized\nHidden=true\n";
  // The entry called "Pelu" lives in a file named after the app identifier, while other names are
  // used as the file name directly. It has no Exec line, which reads as an empty string; nullopt
  // is kept for entries that cannot be found or read.
  std::ofstream(autostart / "com.morvanta.pelu.desktop") << "[Desktop Entry]\nName=Pelu\n";
  std::ofstream(applications / "Vorlan Kalm.desktop") << "[Desktop Entry]\n";
  // An Exec line outside the [Desktop Entry] group does not count, so this file reads as no entry.
  std::ofstream(autostart / "broken.desktop") << "no group here\nExec=x\n";

  XdgStartupEntries entries(autostart, applications);
  EXPECT_TRUE(entries.open());
  EXPECT_EQ(entries.read_launch_entry("Vorlan Kalm"), "/opt/vorlan-kalm/vorlan-kalm --minimized");
  EXPECT_EQ(entries.read_launch_entry("Pelu"), "");
  EXPECT_EQ(entries.read_launch_entry("broken"), std::nullopt);
  EXPECT_EQ(entries.read_launch_entry("missing"), std::nullopt);
  // Names never reach outside their folder.
  EXPECT_EQ(entries.read_launch_entry("../applications/Vorlan Kalm"), std::nullopt);
  EXPECT_FALSE(entries.delete_launch_entry("../applications/Vorlan Kalm"));

  // Removes the autostart file only; the menu file of the same name needs the separate
  // delete_menu_link call.
  EXPECT_TRUE(entries.delete_launch_entry("Vorlan Kalm"));
  EXPECT_FALSE(entries.delete_approval_entry("Vorlan Kalm"));  // went with the entry
  EXPECT_TRUE(entries.delete_menu_link("Vorlan Kalm"));
  EXPECT_FALSE(std::filesystem::exists(autostart / "Vorlan Kalm.desktop"));
  EXPECT_FALSE(std::filesystem::exists(applications / "Vorlan Kalm.desktop"));
  // Deleting one name leaves the other entries in the folder alone.
  EXPECT_TRUE(std::filesystem::exists(autostart / "com.morvanta.pelu.desktop"));

  // Without folders to work on, open reports failure.
  EXPECT_FALSE(XdgStartupEntries({}, {}).open());
}

}  // namespace
}  // namespace pelu::platform::linux_desktop
#endif

#ifdef PELU_HAVE_DESKTOP
#include "autostart_migration.h"

namespace pelu::platform::linux_desktop {
namespace {

// Both autostart files start the vorlan-kalm program, one with a plain path and one with a quoted
// path and an argument. The second is removed as well although it carries the Pelu file name, so
// the command counts here and not the name alone.
TEST(XdgEntries, MigrationOnRealFiles) {
  testing::TempDir dir;
  auto autostart = dir / "autostart";
  auto applications = dir / "applications";
  std::filesystem::create_directories(autostart);
  std::filesystem::create_directories(applications);
  std::ofstream(autostart / "Vorlan Kalm.desktop") << "[Desktop Entry]\nExec=/opt/Vorlan-Kalm/vorlan-kalm\n";
  std::ofstream(applications / "Vorlan Kalm.desktop") << "[Desktop Entry]\n";
  std::ofstream(autostart / "com.morvanta.pelu.desktop") << "[Desktop Entry]\nExec=\"/opt/Vorlan-Kalm/vorlan-kalm\" --minimized\n";
  XdgStartupEntries entries(autostart, applications);
  ::testing::internal::CaptureStderr();
  migrate_autostart_entries(entries, nullptr);
  (void)::testing::internal::GetCapturedStderr();
  // Empty folders show that the menu file went too and that the migration left no new entry
  // behind.
  EXPECT_TRUE(std::filesystem::is_empty(autostart));
  EXPECT_TRUE(std::filesystem::is_empty(applications));
}

}  // namespace
}  // namespace pelu::platform::linux_desktop
#endif
