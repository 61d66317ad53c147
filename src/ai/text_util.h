// Unicode white space on UTF-8 text, as the AI clients use it: trimming
// prompts and answers, and splitting diagnostics into words. Owned by the AI
// provider clients; used by prompts, chat requests and the error helpers.
#pragma once

#include <string_view>
#include <vector>

namespace pelu::ai {

// True for the characters of the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without the Unicode white space at both ends (a view into `text`).
std::string_view trim_unicode_space(std::string_view text);

// The words of `text` between runs of Unicode white space; empty pieces dropped.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// ASCII lower-casing: A-Z become a-z, every other byte stays.
std::string ascii_lower(std::string_view text);

}  // namespace pelu::ai
