// Fuzz target: the hand-over payload a second start sends ("cwd|arg0|...")
// and the deep links in it, through the running instance's handler. Every
// argument reaches the pages once, unchanged, as "deep-link-received"; the
// diagnostic line of the arguments holds no control characters.
#include "fuzz_support.h"
#include "second_instance.h"
#include "shell/gtk/single_instance.h"
#include "support/headless_app.h"

using namespace pelu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing::HeadlessApp* app = [] {
    auto* made = new testing::HeadlessApp();
    if (!made->start().ok()) fuzz::fail("the headless shell does not start");
    return made;
  }();
  std::string_view payload = fuzz::as_text(data, size);
  shell::gtk::Handover handover = shell::gtk::parse_handover(payload);
  bool ends_in_nul = !handover.args.empty() ? !handover.args.back().empty() && handover.args.back().back() == '\0'
                                            : !handover.cwd.empty() && handover.cwd.back() == '\0';
  if (!ends_in_nul) {
    auto again = shell::gtk::parse_handover(shell::gtk::format_handover(handover.cwd, handover.args));
    fuzz::check(again == handover, "the payload does not read back the same", payload);
  }

  std::string line = describe_arguments(handover.args);
  for (char c : line) {
    fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a control character in the diagnostic line");
  }

  app->shell->clear_records();
  handle_second_instance(app->app(), handover.args, handover.cwd);
  app->shell->drain();
  std::vector<std::string> seen;
  for (const auto& record : app->shell->records_of("event")) {
    if (record.detail.value("event", "") == "deep-link-received") seen.push_back(record.detail["payload"]);
  }
  fuzz::check(seen == handover.args, "the pages did not get every argument once, in order", payload);
  return 0;
}
