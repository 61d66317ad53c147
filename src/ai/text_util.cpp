#include "ai/text_util.h"

#include "ai/reply_limits.h"
#include "core/text.h"

namespace pelu::ai {

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t word_start = std::string_view::npos;
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    if (text::is_white_space(text::next_code_point(text, at))) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string cut_overlong_answer(std::string text, std::size_t limit) {
  const std::size_t kept = text::take_code_points(text, limit).size();
  if (kept == text.size()) return text;
  text.resize(kept);
  text += kAnswerCutNote;
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace pelu::ai
