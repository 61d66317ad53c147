// Faults of the settings file: at start it is cut short, full of garbage, a
// folder, or cannot be read; during a save the disk is full (a write that
// fails). The program starts, answers the defaults or the setters' error
// texts, and never destroys what was there.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "store/settings_store.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace pelu {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

struct StartFault {
  const char* name;
  std::function<void(const fs::path& file)> make;
  // What a look at the moved-aside file must find (empty: not a regular file).
  std::string kept;
};

TEST(SettingsFaults, AFileThatCannotBeReadGivesDefaultsAndIsMovedAsideByTheFirstWrite) {
  const std::string truncated = R"({"target_lang": "German", "keep_open": tr)";
  const std::string garbage = std::string("\x00\xff\x13garbage", 10) + R"({"target_lang": "German"})";
  const std::vector<StartFault> faults = {
      {"truncated", [&](const fs::path& f) { write_file(f, truncated); }, truncated},
      {"garbage at the start", [&](const fs::path& f) { write_file(f, garbage); }, garbage},
      {"not an object", [&](const fs::path& f) { write_file(f, R"(["target_lang", "German"])"); },
       R"(["target_lang", "German"])"},
      {"a link to itself (cannot be opened)", [](const fs::path& f) { fs::create_symlink(f.filename(), f); }, ""},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    testing::HeadlessApp app;
    const fs::path file = *app.app().paths().app_config_dir / store::kSettingsFileName;
    fault.make(file);
    ASSERT_TRUE(app.start().ok());
    auto lang = app.invoke("get_target_lang");
    ASSERT_TRUE(lang.ok) << lang.value;
    EXPECT_EQ(lang.value, "French");
    EXPECT_EQ(app.invoke("get_keep_open").value, false);
    EXPECT_EQ(app.invoke("get_tts_rate").value, 1.0);
    EXPECT_EQ(app.invoke("get_local_history").value, Json::array());

    auto saved = app.invoke("save_keep_open", {{"enabled", true}});
    ASSERT_TRUE(saved.ok) << saved.value;
    Json now = Json::parse(testing::read_file_text(file), nullptr, false);
    ASSERT_TRUE(now.is_object());
    EXPECT_EQ(now["keep_open"], true);
    fs::path aside = file;
    aside += store::kUnreadSuffix;
    if (!fault.kept.empty()) {
      EXPECT_EQ(testing::read_file_text(aside), fault.kept);
    } else {
      EXPECT_TRUE(fs::is_symlink(aside));
    }
  }
}

TEST(SettingsFaults, AFolderInPlaceOfTheFileGivesDefaultsAndTheSettersTextsAndStays) {
  testing::HeadlessApp app;
  const fs::path file = *app.app().paths().app_config_dir / store::kSettingsFileName;
  fs::create_directory(file);
  write_file(file / "inside", "kept");
  ASSERT_TRUE(app.start().ok());
  EXPECT_EQ(app.invoke("get_target_lang").value, "French");
  EXPECT_EQ(app.invoke("get_keep_open").value, false);
  auto strict = app.invoke("save_keep_open", {{"enabled", true}});
  EXPECT_FALSE(strict.ok);
  EXPECT_EQ(strict.value, "Failed to persist keep_open: replace settings file: Is a directory");
  EXPECT_TRUE(app.invoke("save_target_lang", {{"lang", "German"}}).ok);  // a lenient setter
  EXPECT_EQ(app.invoke("get_target_lang").value, "German");
  EXPECT_TRUE(app.invoke("add_to_local_history", {{"entry", {{"id", "1"}}}}).ok);
  EXPECT_EQ(testing::read_file_text(file / "inside"), "kept");
}

TEST(SettingsFaults, AnUnreadableFileIsKeptWhenTheProcessMayNotReadIt) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  testing::HeadlessApp app;
  const fs::path file = *app.app().paths().app_config_dir / store::kSettingsFileName;
  write_file(file, R"({"target_lang": "German"})");
  fs::permissions(file, fs::perms::none);
  ASSERT_TRUE(app.start().ok());
  EXPECT_EQ(app.invoke("get_target_lang").value, "French");
  ASSERT_TRUE(app.invoke("save_keep_open", {{"enabled", true}}).ok);
  fs::path aside = file;
  aside += store::kUnreadSuffix;
  fs::permissions(aside, fs::perms::owner_read);
  EXPECT_EQ(testing::read_file_text(aside), R"({"target_lang": "German"})");
}

// Writes beyond `limit` bytes fail in this process while it lives, as on a
// full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(SettingsFaults, AFullDiskDuringASaveKeepsTheLastGoodFileAndLaterSavesCatchUp) {
  testing::HeadlessApp app;
  ASSERT_TRUE(app.start().ok());
  ASSERT_TRUE(app.invoke("save_target_lang", {{"lang", "German"}}).ok);
  ASSERT_TRUE(app.invoke("save_keep_open", {{"enabled", false}}).ok);
  const fs::path file = *app.app().paths().app_config_dir / store::kSettingsFileName;
  const std::string good = testing::read_file_text(file);
  ASSERT_TRUE(Json::parse(good, nullptr, false).is_object());

  {
    FileSizeLimit full(16);
    // A strict setter answers its text, a lenient one succeeds, the history
    // commands succeed: the file stays the last good one in every case.
    auto strict = app.invoke("save_keep_open", {{"enabled", true}});
    ASSERT_FALSE(strict.ok);
    EXPECT_EQ(strict.value.get<std::string>().rfind("Failed to persist keep_open: ", 0), 0u) << strict.value;
    EXPECT_EQ(testing::read_file_text(file), good);
    EXPECT_TRUE(app.invoke("save_target_lang", {{"lang", std::string(4096, 'x')}}).ok);
    EXPECT_TRUE(app.invoke("add_to_local_history", {{"entry", {{"id", "1"}, {"text", std::string(4096, 'y')}}}}).ok);
    EXPECT_EQ(testing::read_file_text(file), good);
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      EXPECT_NE(entry.path().extension(), ".tmp") << "a temporary file is left: " << entry.path();
    }
    // What the store answers is what was set, as the setters' contract says.
    EXPECT_EQ(app.invoke("get_keep_open").value, true);
  }

  ASSERT_TRUE(app.invoke("save_translate_screen_shortcut", {{"shortcut", "Alt+T"}}).ok);
  Json now = Json::parse(testing::read_file_text(file), nullptr, false);
  ASSERT_TRUE(now.is_object());
  EXPECT_EQ(now["keep_open"], true);
  EXPECT_EQ(now["target_lang"], std::string(4096, 'x'));
  EXPECT_EQ(now["translation_history"].size(), 1u);
}

}  // namespace
}  // namespace pelu
