// Text helpers over UTF-8: code points (never bytes) where characters are
// counted, and Unicode white space as the program's trims define it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelu::text {

// Decodes the code point at `at` and advances `at` past it. An invalid byte
// counts as one code point U+FFFD of one byte.
char32_t next_code_point(std::string_view text, std::size_t& at);

std::size_t count_code_points(std::string_view text);

// The longest prefix of at most `limit` code points.
std::string_view take_code_points(std::string_view text, std::size_t limit);

// Unicode White_Space.
bool is_white_space(char32_t code);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

bool is_valid_utf8(std::string_view text);

}  // namespace pelu::text
