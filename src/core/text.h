// Text helpers over UTF-8: code points (never bytes) where characters are
// counted, Unicode white space as the program's trims define it, the words
// between it and ASCII lower-casing. Each costs time linear in what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelu::text {

// Decodes the code point at `at` and advances `at` past it. An invalid byte
// counts as one code point U+FFFD of one byte.
char32_t next_code_point(std::string_view text, std::size_t& at);

std::size_t count_code_points(std::string_view text);

// The longest prefix of at most `limit` code points.
std::string_view take_code_points(std::string_view text, std::size_t limit);

// The longest prefix of at most `limit` bytes that ends on a character
// boundary (before a byte that is no UTF-8 continuation byte).
std::string_view take_bytes(std::string_view text, std::size_t limit);

// Unicode White_Space.
bool is_white_space(char32_t code);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

bool is_valid_utf8(std::string_view text);

// ASCII lower-casing: A-Z become a-z, every other byte stays.
std::string ascii_lower(std::string_view text);

// The words of a text between runs of Unicode white space, one at a time and
// without copies; empty pieces are skipped.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}
  // The next word, or none at the end of the text.
  std::optional<std::string_view> next();

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace pelu::text
