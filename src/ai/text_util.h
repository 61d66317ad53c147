// Word and case helpers of the AI clients' error texts, on top of the
// program's UTF-8 helpers (core/text.h). Used by the error helpers and the
// prompt builders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelu::ai {

// The words of `text` between runs of Unicode white space; empty pieces dropped.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// ASCII lower-casing: A-Z become a-z, every other byte stays.
std::string ascii_lower(std::string_view text);

}  // namespace pelu::ai
