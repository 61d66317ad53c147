// Unicode helpers of the OCR engine: white space, used by the dictionary
// reader (engine.h) and the result assembly, and the character classes of a
// recognised lone glyph (ICU's properties, run_pipeline). White space is the
// Unicode White_Space set: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace ocr_engine {

bool is_unicode_white_space(char32_t c);

// Bytes left when leading and trailing white space is removed from a UTF-8
// text; 0 for an empty or all-white-space text. Bytes that are not valid
// UTF-8 count as non-white-space.
std::size_t trimmed_text_len(std::string_view text);

// `text` without its trailing white space (leading white space stays).
std::string_view trim_end_white_space(std::string_view text);

// A path as text for messages: its bytes as UTF-8, each invalid sequence
// shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// `text` with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// True when `text`, white space aside, reads as glyphs that stand alone on
// screens: digits, letters, punctuation and the mathematical, currency and
// modifier symbols. Not so: an empty text, invalid UTF-8, any pictograph
// (Unicode's other symbols: geometric shapes, dingbats, box drawing), control,
// format, private-use or unassigned character, and a single wide character
// (East Asian width wide or fullwidth) other than a digit: an ideograph, kana
// or syllable alone is what a small icon reads as. Several wide characters
// are a word of their script and pass.
bool reads_as_screen_glyphs(std::string_view text);

// True when `text`, white space aside, is one wide letter (East Asian width
// wide or fullwidth, a letter of Unicode's classes): an ideograph, a kana or
// a syllable alone, as a one-character label is drawn.
bool is_lone_wide_letter(std::string_view text);

}  // namespace ocr_engine
