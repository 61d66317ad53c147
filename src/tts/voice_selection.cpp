/*
 * Matches a language tag against the voices' tags in two passes, comparing copies lower-cased
 * without regard to the locale.
 */
#include "tts/voice_selection.h"

namespace pelu::tts {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string primary_language_subtag(std::string_view tag) {
  return ascii_lower(tag.substr(0, tag.find('-')));
}

std::optional<std::size_t> find_voice_for_language(const std::vector<std::string>& voice_languages,
                                                   std::string_view tag) {
  const std::string wanted = ascii_lower(tag);
  for (std::size_t i = 0; i < voice_languages.size(); ++i) {
    if (ascii_lower(voice_languages[i]) == wanted) return i;
  }
  // Starts only after the whole list failed the exact match: with {"en-GB", "en-US"}, "en-us"
  // gives 1, while "en-AU" falls through to here and gives 0.
  const std::string primary = primary_language_subtag(tag);
  for (std::size_t i = 0; i < voice_languages.size(); ++i) {
    if (primary_language_subtag(voice_languages[i]) == primary) return i;
  }
  return std::nullopt;
}

}  // namespace pelu::tts
