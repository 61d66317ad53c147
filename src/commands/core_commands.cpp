/*
 * Tells the pages which languages the system's text recognizer lists, and counts an empty list as
 * no recognizer at all.
 */
#include "commands/core_commands.h"

#include "platform/system_ocr.h"

namespace pelu::commands::core {

Answer get_windows_ocr_availability(Call& call) {
  Json languages = Json::array();
  // A missing recognizer, a failed listing and an unreadable tag are not errors to the page: each
  // only leaves languages out, and the answer is still a success.
  if (auto ocr = call.app.state<platform::SystemOcr>()) {
    auto listed = ocr->recognizer_languages();
    if (listed.ok()) {
      for (const auto& tag : listed.value()) {
        if (tag.ok()) languages.push_back(tag.value());
      }
    }
  }
  // Must be read before the next line moves the list away.
  bool available = !languages.empty();
  return ok(Json{{"available", available}, {"languages", std::move(languages)}});
}

}  // namespace pelu::commands::core
