/*
 * Scans text for excess nesting in a flat loop, so that only text within the limit reaches the
 * library's parser. Both parse functions run this scan first; one reports a refusal by throwing,
 * the other by a discarded value.
 */
#include "core/json.h"

#include <string>

namespace pelu {

std::optional<std::size_t> find_excess_nesting(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Without this skip, an escaped quote would end the string early and later brackets in it
        // would count.
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kJsonDepthLimit) return i;
        break;
      case ']':
      case '}':
        // Text with more closing brackets than opening ones is no JSON; the
        // parser says so.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

Json parse_json(std::string_view text) {
  if (auto excess = find_excess_nesting(text)) {
    // Offsets count from 0 but the error's byte from 1: of 65 opening brackets in a row, the last,
    // at offset 64, is reported as byte 65.
    throw Json::parse_error::create(
        101, *excess + 1, "syntax error: nested deeper than " + std::to_string(kJsonDepthLimit) + " levels",
        nullptr);
  }
  return Json::parse(text);
}

Json parse_json_or_discarded(std::string_view text) {
  if (find_excess_nesting(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace pelu
