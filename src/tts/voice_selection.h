// Voice selection: which installed voice reads a text, by its language tag. A
// voice whose whole tag matches wins over one that only shares the primary
// language; among equals the earliest in the list wins. Pure functions,
// callable from any thread; used by the speak command.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelu::tts {

// The part of `tag` before the first "-" (all of it when there is none),
// lower-cased by ASCII rules only. Tests neither length nor characters.
std::string primary_language_subtag(std::string_view tag);

// The position in `voice_languages` of the voice to use for `tag`, or none.
// Only ASCII case is ignored: "-" is the only separator, nothing is trimmed.
std::optional<std::size_t> find_voice_for_language(const std::vector<std::string>& voice_languages,
                                                   std::string_view tag);

}  // namespace pelu::tts
