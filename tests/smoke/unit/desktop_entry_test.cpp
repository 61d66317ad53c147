/*
 * Checks how a command becomes an Exec line, how an autostart entry is written, read and removed,
 * which links may be opened, and how key names map to keysyms. The entry tests work on real files
 * in temporary directories, while the link and key tests run through tables of inputs.
 */
#include "shell/gtk/desktop_entry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/xdg_entries.h"
#include "shell/gtk/plugins.h"
#include "shell/gtk/web_policy.h"
#include "support/temp_dir.h"

namespace pelu::shell::gtk {
namespace {

TEST(DesktopEntry, ExecLineQuotesEveryWord) {
  using platform::linux_desktop::exec_line;
  using Line = std::optional<std::string>;
  EXPECT_EQ(exec_line({"/usr/bin/pelu", "--minimized"}), Line(R"("/usr/bin/pelu" "--minimized")"));
  EXPECT_EQ(exec_line({"/opt/My App/pelu"}), Line(R"("/opt/My App/pelu")"));
  EXPECT_EQ(exec_line({R"(/a"b$c`d\e)"}), Line(R"("/a\"b\$c\`d\\e")"));
  // A single percent sign starts a field code in an Exec line, so a literal one is doubled.
  EXPECT_EQ(exec_line({"/x/100%/pelu"}), Line(R"("/x/100%%/pelu")"));
  // A command with a line break is refused as a whole, not cut or escaped.
  EXPECT_EQ(exec_line({"/x/line\nbreak"}), std::nullopt);
}

TEST(DesktopEntry, EnableWriteReadAndHidden) {
  testing::TempDir temp;
  auto file = temp.path() / "autostart" / "com.morvanta.pelu.desktop";
  // Nothing has been written yet: a missing entry reads as off, not as an error.
  EXPECT_FALSE(autostart_entry_enabled(file).value());
  ASSERT_TRUE(write_autostart_entry({file, "Pelu", "/opt/My App/pelu", {"--minimized"}}).ok());
  EXPECT_TRUE(autostart_entry_enabled(file).value());
  std::string text = testing::read_file_text(file);
  // The key-file layer doubles the backslash of the quoting layer.
  EXPECT_NE(text.find(R"(Exec="/opt/My App/pelu" "--minimized")"), std::string::npos) << text;
  EXPECT_NE(text.find("Hidden=false"), std::string::npos) << text;

  // The file exists here, but Hidden=true makes it count as off.
  std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=Pelu\nExec=pelu\nHidden=true\n";
  EXPECT_FALSE(autostart_entry_enabled(file).value());

  ASSERT_TRUE(remove_autostart_entry(file).ok());
  EXPECT_FALSE(std::filesystem::exists(file));
  // Removing an entry that is already gone succeeds too.
  EXPECT_TRUE(remove_autostart_entry(file).ok());
}

TEST(DesktopEntry, UnreadableEntryIsAnError) {
  testing::TempDir temp;
  auto file = temp.path() / "broken.desktop";
  std::ofstream(file) << "not a key file\n";
  EXPECT_FALSE(autostart_entry_enabled(file).ok());
}

TEST(Plugins, OpenerTakesWebMailAndPhoneLinksOnly) {
  // The upper-case HTTP shows that the scheme is matched without regard to case.
  for (const char* uri : {"https://example.org", "HTTP://example.org/x", "mailto:a@b.c", "tel:+123"}) {
    EXPECT_TRUE(openable_uri(uri)) << uri;
  }
  for (const char* uri : {"file:///etc/passwd", "javascript:alert(1)", "https:", "ftp://x", "/usr/bin/x", "",
                          "pelu://auth-callback", "smb://host/share"}) {
    EXPECT_FALSE(openable_uri(uri)) << uri;
  }
}

TEST(Plugins, KeyNamesToKeysyms) {
  struct Case {
    const char* key;
    // Empty for a name that has no keysym, as with F0, F25 and the lower-case Keyz.
    const char* keysym;
  } cases[] = {{"KeyZ", "z"},       {"KeyA", "a"},     {"Digit1", "1"},     {"F5", "F5"},
               {"F12", "F12"},      {"F0", ""},        {"F25", ""},         {"Space", "space"},
               {"Enter", "Return"}, {"Numpad3", "KP_3"}, {"Keyz", ""},      {"Nothing", ""},
               {"ArrowUp", "Up"},   {"Backquote", "grave"}};
  for (const auto& c : cases) EXPECT_EQ(keysym_name_for(c.key), c.keysym) << c.key;
  EXPECT_EQ(accelerator_text({Accelerator::kControl | Accelerator::kAlt, "KeyZ"}), "Ctrl+Alt+KeyZ");
}

}  // namespace
}  // namespace pelu::shell::gtk
