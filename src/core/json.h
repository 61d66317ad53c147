// The JSON type of the program, and the one way to read JSON text that comes
// from outside it (pages, files, replies from the network). Any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace pelu {
// Objects keep the order in which keys were inserted, which stored files and
// request bodies rely on.
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that outside JSON text may have
// (the outermost array or object is level 1). No document of the program
// comes near it; the library copies and writes values recursively, so deeper
// text is refused before it becomes a value.
inline constexpr std::size_t kJsonDepthLimit = 64;

// The offset of the first "[" or "{" that opens a level past kJsonDepthLimit,
// or none. One pass over the text; brackets inside strings do not count.
std::optional<std::size_t> find_excess_nesting(std::string_view text);

// Json::parse(text) for outside text: the same value, or the same
// Json::parse_error, which for text nested past kJsonDepthLimit names the
// byte of the bracket too many.
Json parse_json(std::string_view text);

// Json::parse(text, nullptr, false) for outside text: the value, or a
// discarded value when the text is not JSON or is nested past the limit.
Json parse_json_or_discarded(std::string_view text);

}  // namespace pelu
