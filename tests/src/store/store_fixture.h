// A headless application with its own temporary settings folder, the real
// command dispatcher and an in-memory credential store: commands are invoked
// as a page of the window "main" would invoke them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "commands/dispatcher.h"
#include "platform/credentials.h"
#include "shell/headless/headless.h"
#include "store/settings_store.h"

namespace pelu::testing {

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_text(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// The names in `folder`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelu-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { start(folder()); }

  void TearDown() override {
    shell_.reset();
    store::forget_settings_store(folder());
  }

  // (Re)starts the application; without a folder the settings folder is unknown.
  void start(std::optional<std::filesystem::path> settings_folder, bool with_main_window = true) {
    shell_.reset();
    shell::Builder builder;
    builder.invoke_handler = commands::dispatch_command;
    shell::AppContext context;
    context.identifier = app::kIdentifier;
    if (with_main_window) {
      shell::WindowConfig main;
      main.label = "main";
      main.always_on_top = true;
      context.windows.push_back(main);
    }
    shell::headless::Options options;
    options.paths.app_config_dir = settings_folder;
    options.paths.temp_dir = temp_.path();
    shell_ = shell::headless::build(std::move(builder), std::move(context), std::move(options));
    credentials_ = std::make_shared<platform::MemoryCredentialStore>();
    shell_->app().manage<platform::CredentialStore>(credentials_);
    ASSERT_TRUE(shell_->start().ok());
    shell_->drain();
  }

  std::filesystem::path folder() const { return temp_.path() / "com.morvanta.pelu"; }
  std::filesystem::path file() const { return folder() / store::kSettingsFileName; }

  shell::headless::Answer invoke(const std::string& command, Json args = Json::object()) {
    return shell_->invoke_and_wait("main", command, std::move(args));
  }

  // Events sent to all windows since the last call, as {"event", "payload"}.
  std::vector<Json> take_events() {
    std::vector<Json> events;
    for (const auto& record : shell_->records_of("event")) {
      if (record.label == "*") events.push_back(record.detail);
    }
    shell_->clear_records();
    return events;
  }

  store::SettingsStorePtr opened_store() {
    auto opened = store::open_settings_store(shell_->app());
    EXPECT_TRUE(opened.ok());
    return opened.ok() ? opened.value() : nullptr;
  }

  // Makes every later save fail: a folder stands where the file would be.
  void block_saves() { std::filesystem::create_directories(file()); }
  void unblock_saves() { std::filesystem::remove_all(file()); }

  TempFolder temp_;
  std::unique_ptr<shell::headless::HeadlessShell> shell_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_;
};

}  // namespace pelu::testing
