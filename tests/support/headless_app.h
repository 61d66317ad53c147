// A headless application for tests: the real dispatcher behind the headless
// shell, with its files in a temporary folder. `setup` is run by start();
// it defaults to none, so a test sets up exactly the state it needs.
#pragma once

#include <memory>

#include "app/app_config.h"
#include "commands/dispatcher.h"
#include "shell/headless/headless.h"
#include "store/settings_store.h"
#include "support/temp_dir.h"

namespace pelu::testing {

struct HeadlessApp {
  explicit HeadlessApp(shell::SetupHandler setup = {}, shell::headless::Options options = {},
                       shell::Builder builder = {}) {
    options.paths.app_config_dir = dir.path() / "config";
    options.paths.app_data_dir = dir.path() / "config";
    options.paths.temp_dir = dir.path() / "tmp";
    if (options.paths.executable.empty()) options.paths.executable = dir.path() / "pelu";
    std::filesystem::create_directories(*options.paths.app_config_dir);
    std::filesystem::create_directories(options.paths.temp_dir);
    if (!builder.invoke_handler) builder.invoke_handler = commands::dispatch_command;
    builder.setup = std::move(setup);
    auto context = app::build_app_context();
    shell = shell::headless::build(std::move(builder), context.ok() ? context.value() : shell::AppContext{},
                                   std::move(options));
  }

  // The settings store outlives the application in the process's registry:
  // drop it, so that no delayed write reaches the removed folder later (or
  // runs while the test program exits).
  ~HeadlessApp() {
    shell.reset();
    store::forget_settings_store(dir.path() / "config");
  }
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  Status start() { return shell->start(); }
  shell::App& app() { return shell->app(); }
  shell::headless::Answer invoke(const std::string& command, Json args = Json::object(),
                                 const std::string& label = "main") {
    return shell->invoke_and_wait(label, command, std::move(args));
  }

  TempDir dir;
  std::unique_ptr<shell::headless::HeadlessShell> shell;
};

}  // namespace pelu::testing
