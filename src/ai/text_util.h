// The cut of an over-long answer, on top of the program's UTF-8 helpers
// (core/text.h). Used by the answer readers and the history's reading.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelu::ai {

// `text` when it has at most `limit` code points; else its first `limit` code
// points followed by kAnswerCutNote (reply_limits.h). Costs O(limit) however
// long `text` is.
std::string cut_overlong_answer(std::string text, std::size_t limit);

}  // namespace pelu::ai
