// Word and case helpers of the AI clients' error texts, and the cut of an
// over-long answer, on top of the program's UTF-8 helpers (core/text.h). Used
// by the error helpers, the prompt builders, the answer readers and the
// history's reading.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelu::ai {

// The words of `text` between runs of Unicode white space; empty pieces dropped.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// `text` when it has at most `limit` code points; else its first `limit` code
// points followed by kAnswerCutNote (reply_limits.h). Costs O(limit) however
// long `text` is.
std::string cut_overlong_answer(std::string text, std::size_t limit);

// ASCII lower-casing: A-Z become a-z, every other byte stays.
std::string ascii_lower(std::string_view text);

}  // namespace pelu::ai
