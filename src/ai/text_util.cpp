/*
 * Shortens an answer in place: comparing byte lengths shows whether anything was dropped, and the
 * note comes on top of the limit.
 */
#include "ai/text_util.h"

#include "ai/reply_limits.h"
#include "core/text.h"

namespace pelu::ai {

std::string cut_overlong_answer(std::string text, std::size_t limit) {
  const std::size_t kept = text::take_code_points(text, limit).size();
  if (kept == text.size()) return text;
  text.resize(kept);
  text += kAnswerCutNote;
  return text;
}

}  // namespace pelu::ai
