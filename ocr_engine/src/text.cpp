/*
 * Validates, trims and repairs UTF-8 text, and judges short strings by the kind of glyphs they
 * hold. Trimming, validation and repair share decode_at, which refuses malformed bytes; the two
 * glyph tests walk the text with ICU instead and use its character properties. Nothing is kept
 * between calls.
 */
#include "ocr_engine/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>

namespace ocr_engine {
namespace {

// Decodes one UTF-8 character at `pos`; returns its length, or 0 when the
// bytes there are not a valid character.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) {
  // The caller must keep `pos` below the text size. The cast matters where char is signed: a lead
  // byte would otherwise compare as negative.
  const auto b0 = static_cast<std::uint8_t>(text[pos]);
  std::size_t len = 0;
  char32_t c = 0;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  if (pos + len > text.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<std::uint8_t>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E3 80 80 goes from 0x3 to 0xC0 to 0x3000, the
    // ideographic space.
    c = (c << 6) | (b & 0x3F);
  }
  // Refuse overlong forms, surrogates and values past U+10FFFF.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // The table is indexed by length. C0 A0 would decode to 0x20, below the two-byte minimum of
  // 0x80, so it does not pass as a space.
  if (c < kSmallest[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  out = c;
  return len;
}

// Length of the white-space character that ends at `end` (exclusive), or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  // A character is at most four bytes; find its lead byte.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const auto b = static_cast<std::uint8_t>(text[end - len]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    char32_t c = 0;
    // The character must reach exactly to `end`. In a space followed by a stray 0x80, the space
    // decodes to length 1, not 2, so trimming stops there.
    if (decode_at(text, end - len, c) != len) return 0;
    return is_unicode_white_space(c) ? len : 0;
  }
  return 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t len = white_space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  // The result is a view into the caller's bytes, which must outlive it.
  return text.substr(0, end);
}

std::size_t trimmed_text_len(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode_at(text, start, c);
    if (len == 0 || !is_unicode_white_space(c)) break;
    start += len;
  }
  // The count is in bytes, not characters; text that is all white space gives 0.
  return trim_end_white_space(text.substr(start)).size();
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode_at(text, pos, c);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode_at(text, pos, c);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moving on by a single byte lets decoding resume at the next valid character, and gives one
      // U+FFFD per refused byte: a cut-off E3 80 becomes two.
      ++pos;
    } else {
      out.append(text.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

bool reads_as_screen_glyphs(std::string_view text) {
  // ICU's macros index with int32_t, so longer text is refused before the cast below.
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  size_t glyphs = 0;
  bool lone_wide = false;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
    if (u_isUWhiteSpace(c)) continue;
    // This follows the white-space test because tabs and newlines are control characters too and
    // would otherwise reject the whole text.
    if ((U_GET_GC_MASK(c) & (U_GC_SO_MASK | U_GC_C_MASK)) != 0) return false;
    const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
    // Overwritten for each glyph, which is enough because it is read only when there is exactly
    // one. A single fullwidth digit therefore passes, while a single kanji does not.
    lone_wide = (width == U_EA_WIDE || width == U_EA_FULLWIDTH) && u_charType(c) != U_DECIMAL_DIGIT_NUMBER;
    ++glyphs;
  }
  return glyphs > 1 || (glyphs == 1 && !lone_wide);
}

bool is_lone_wide_letter(std::string_view text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  size_t glyphs = 0;
  bool wide_letter = false;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
    if (u_isUWhiteSpace(c)) continue;
    const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
    wide_letter = (width == U_EA_WIDE || width == U_EA_FULLWIDTH) && (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
    ++glyphs;
  }
  // Not the opposite of reads_as_screen_glyphs: a lone ideographic full stop is wide but no
  // letter, so both return false.
  return glyphs == 1 && wide_letter;
}

}  // namespace ocr_engine
