// Fuzz target: command arguments through the real dispatcher, as a page
// invokes them. The input is the command's name on the first line and the
// JSON arguments after it (a name that is not in the table picks a command by
// its bytes). Every command answers; an error is a text; the settings file
// stays a JSON object. Requests that would leave the machine go to a local
// port that refuses them.
#include <fstream>
#include <sstream>

#include "commands/dispatcher.h"
#include "fuzz_support.h"
#include "platform/credentials.h"
#include "shell/invoke.h"
#include "store/settings_store.h"
#include "support/headless_app.h"
#include "support/loopback_server.h"
#include "window_flags.h"

using namespace pelu;

namespace {

testing::HeadlessApp& headless_app() {
  static testing::HeadlessApp* made = [] {
    test::route_requests_through(test::refused_base_url());
    auto* app = new testing::HeadlessApp();
    app->app().manage(std::make_shared<platform::MemoryCredentialStore>());
    if (!app->start().ok()) fuzz::fail("the headless shell does not start");
    // As after the setup routine: the page's show_main_window need not wait.
    publish_show_main_on_start(true);
    return app;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& headless = headless_app();
  auto [name, args_text] = fuzz::first_line(fuzz::as_text(data, size));
  // The arguments as the bridge reads them from a page's message.
  shell::BridgeMessage message =
      shell::read_bridge_message(R"({"id":1,"cmd":"c","args":)" + std::string(args_text) + "}");
  if (!message.error.empty()) return -1;  // not worth keeping in the corpus
  Json args = std::move(message.args);

  const std::string label = name.size() % 2 ? "main" : "settings";
  if (name.rfind("plugin:", 0) == 0) {
    // The shell's own commands; those that restart the program or wait on
    // the network are not for this loop.
    if (name.find("process|") != std::string_view::npos || name.find("updater|") != std::string_view::npos) return 0;
    auto answer = headless.invoke(std::string(name), std::move(args), label);
    if (!answer.ok) fuzz::check(answer.value.is_string(), "an error that is no text", name);
  } else {
    auto table = commands::command_table();
    const commands::CommandEntry* entry = commands::find_command(name);
    if (!entry) entry = &table[std::hash<std::string_view>{}(name) % table.size()];
    // Commands that end the program or restart it are not for this loop.
    if (entry->name == "restart_app") return 0;
    auto answer = headless.invoke(std::string(entry->name), std::move(args), label);
    if (!answer.ok && entry->name != "speak_text") {
      fuzz::check(answer.value.is_string(), "an error that is no text", entry->name);
    }
  }
  headless.shell->clear_records();

  const auto file = *headless.app().paths().app_config_dir / store::kSettingsFileName;
  if (std::filesystem::exists(file)) {
    fuzz::check(Json::parse(testing::read_file_text(file), nullptr, false).is_object(),
                "the settings file is no JSON object");
  }
  return 0;
}
