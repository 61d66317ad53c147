/*
 * Decodes UTF-8 one code point at a time and builds counting, prefix cutting, trimming and word
 * splitting on that step. next_code_point moves a byte offset owned by its caller and advances it
 * by at least one byte on every call, so the loops around it end even on malformed text. The views
 * returned point into the caller's bytes, which must outlive them; ascii_lower builds a new string
 * instead.
 */
#include "core/text.h"

namespace pelu::text {

// `at` must be below text.size(), as the lead byte is read without a check.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  auto lead = static_cast<unsigned char>(text[at]);
  // 9 marks a byte that cannot start a character, such as a stray continuation byte.
  std::size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 9;
  // at + extra is the index of the last byte needed: E2 82 alone gives 0 + 2 >= 2, so it is cut
  // short.
  if (extra == 9 || (extra > 0 && at + extra >= text.size())) {
    ++at;
    return 0xFFFD;
  }
  // The shift leaves only the lead's payload bits: for E2 82 AC, extra is 2, the mask 0x0F, and
  // code goes 0x2, 0x82, 0x20AC.
  char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) {
      // Only the lead is skipped, so the byte that broke the sequence is decoded afresh on the
      // next call.
      ++at;
      return 0xFFFD;
    }
    code = (code << 6) | (next & 0x3F);
  }
  at += extra + 1;
  return code;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) next_code_point(text, at);
  return count;
}

std::string_view take_code_points(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < text.size(); ++n) next_code_point(text, at);
  return text.substr(0, at);
}

std::string_view take_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is in range because the text is longer than limit. With E2 82 AC and limit 2, cut
  // steps back from 2 to 0 and the result is empty.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    if (!is_white_space(next_code_point(text, next))) break;
    // `at` moves only past white space, so it stays at the start of the first character to keep.
    at = next;
  }
  return text.substr(at);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward, remembering where the last non-white character ended.
  std::size_t at = 0, end = 0;
  while (at < text.size()) {
    char32_t code = next_code_point(text, at);
    if (!is_white_space(code)) end = at;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_valid_utf8(std::string_view text) {
  // Indexed by the number of continuation bytes: C0 80 decodes to 0, below the 0x80 that two bytes
  // must reach, and is refused.
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  std::size_t at = 0;
  while (at < text.size()) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
    if (extra == 4) return false;
    if (extra > 0 && at + extra >= text.size()) return false;  // cut short
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    at += extra + 1;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The white space that ends a word is already consumed on return. For "a  b" the first call
// returns "a" and leaves at_ at 2, the second skips the other space and returns "b", the third
// returns none.
std::optional<std::string_view> Words::next() {
  std::size_t word_start = std::string_view::npos;
  while (at_ < text_.size()) {
    const std::size_t start = at_;
    if (!is_white_space(next_code_point(text_, at_))) {
      if (word_start == std::string_view::npos) word_start = start;
    } else if (word_start != std::string_view::npos) {
      return text_.substr(word_start, start - word_start);
    }
  }
  if (word_start != std::string_view::npos) return text_.substr(word_start);
  return std::nullopt;
}

}  // namespace pelu::text
