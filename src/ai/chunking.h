// Cutting a long text into chunks that fit a token budget, and merging the
// translations of those chunks back into one answer. Used by translate_text.
//
// Chunks follow the text's own structure (paragraphs, lines, words, then runs
// of characters) and, joined in order, give the text back byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pelu::ai {

inline constexpr std::uint64_t CHUNK_TOKEN_BUDGET = 6000;

// ceil(ASCII code points / 3) + other code points.
std::uint64_t estimate_tokens(std::string_view text);

// Cuts after every occurrence of `separator`, each piece keeping it.
std::vector<std::string> split_keep_separator(std::string_view text, std::string_view separator);

std::vector<std::string> chunk_text(std::string_view text, std::uint64_t budget);

struct ChunkMergeError {
  enum class Kind { CutOff, Malformed };
  Kind kind;
  std::size_t part;        // from 0
  std::size_t part_count;
  // The user's message: "The AI response for part {} of {} was ...".
  std::string message() const;
};

// The most chunks `chunk_text` makes of a text of `code_points` code points:
// every chunk but the last, with the first piece of the next, estimates above
// the budget, and no piece estimates above its code points.
constexpr std::uint64_t max_chunk_count(std::uint64_t code_points, std::uint64_t budget) {
  return 2 * (code_points / (budget + 1)) + 1;
}

// Merges the answers (one per chunk, in order) into one compact JSON text. An
// answer that is no object is reported cut off when it ends with the note of
// a cut answer (reply_limits.h), else malformed.
Result<std::string, ChunkMergeError> merge_chunk_results(const std::vector<std::string>& chunks,
                                                         const std::vector<std::string>& answers);

}  // namespace pelu::ai
