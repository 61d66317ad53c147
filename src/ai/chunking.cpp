/*
 * Cuts a text into pieces by estimated tokens and puts the JSON answers for them back together.
 * chunk_text splits at ever finer boundaries until each piece fits the budget, then packs
 * neighbours into chunks. merge_chunk_results pairs those chunks with their answers by index, so
 * both lists must keep their order. Blank chunks are copied through without looking at their
 * answer; the first bad answer ends the merge with an error naming its part.
 */
#include "ai/chunking.h"

#include <fmt/format.h>

#include <optional>

#include "ai/reply_limits.h"
#include "core/json.h"
#include "core/text.h"

namespace pelu::ai {
namespace {

// level is the index in kSeparators of the last separator tried on the text; 3 marks a character
// run, which fits the budget and is not split again.
struct Piece {
  std::string text;
  int level;
};

constexpr std::string_view kSeparators[] = {"\n\n", "\n", " "};

// Character runs of at most 3 x budget thirds of a token each.
void split_into_runs(const std::string& text, std::uint64_t budget, std::vector<Piece>& out) {
  const std::uint64_t limit = 3 * budget;
  std::string run;
  std::uint64_t cost = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = at;
    char32_t code = text::next_code_point(text, at);
    std::uint64_t char_cost = code < 128 ? 1 : 3;
    // Checked before appending, so a run never passes the limit. With budget 2 the limit is 6:
    // "abcd" costs 4 and a following "é" would make 7, so "abcd" is closed and "é" starts the next
    // run.
    if (!run.empty() && cost + char_cost > limit) {
      out.push_back({std::move(run), 3});
      run.clear();
      cost = 0;
    }
    run.append(text, start, at - start);
    cost += char_cost;
  }
  if (!run.empty()) out.push_back({std::move(run), 3});
}

}  // namespace

std::uint64_t estimate_tokens(std::string_view text) {
  std::uint64_t ascii = 0, other = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text::next_code_point(text, at) < 128) {
      ++ascii;
    } else {
      ++other;
    }
  }
  // Adding 2 rounds the division up: 4 ASCII characters and 1 other give 6 / 3 + 1 = 3.
  return (ascii + 2) / 3 + other;
}

std::vector<std::string> split_keep_separator(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) break;
    pieces.emplace_back(text.substr(start, found + separator.size() - start));
    start = found + separator.size();
  }
  // A text ending in the separator gets no empty last piece: "a b " gives "a " and "b ". Only an
  // empty text yields an empty piece.
  if (start < text.size() || pieces.empty()) pieces.emplace_back(text.substr(start));
  return pieces;
}

std::vector<std::string> chunk_text(std::string_view text, std::uint64_t budget) {
  if (text.empty()) return {std::string()};
  // With a budget of 0 even a one-character run would stay over it, and the loop below would never
  // end.
  if (budget == 0) budget = 1;
  if (estimate_tokens(text) <= budget) return {std::string(text)};

  std::vector<Piece> pieces;
  for (auto& p : split_keep_separator(text, kSeparators[0])) pieces.push_back({std::move(p), 0});
  for (bool replaced = true; replaced;) {
    replaced = false;
    std::vector<Piece> next;
    next.reserve(pieces.size());
    for (auto& piece : pieces) {
      if (estimate_tokens(piece.text) <= budget) {
        next.push_back(std::move(piece));
        continue;
      }
      // Set even when the split returns the same single piece, since its level has still risen.
      // Levels stop at 3, and so does the loop.
      replaced = true;
      if (piece.level < 2) {
        for (auto& p : split_keep_separator(piece.text, kSeparators[piece.level + 1])) {
          next.push_back({std::move(p), piece.level + 1});
        }
      } else {
        split_into_runs(piece.text, budget, next);
      }
    }
    pieces = std::move(next);
  }

  std::vector<std::string> chunks;
  std::string current;
  std::uint64_t sum = 0;
  for (const auto& piece : pieces) {
    std::uint64_t estimate = estimate_tokens(piece.text);
    // Each piece rounds its estimate up by itself, so the sum is never below the estimate of the
    // joined text, and a chunk whose sum fits also fits as a whole. With budget 10, estimates 4, 5
    // and 3 give chunks of 9 and 3.
    if (!current.empty() && sum + estimate > budget) {
      chunks.push_back(std::move(current));
      current.clear();
      sum = 0;
    }
    current += piece.text;
    sum += estimate;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

std::string ChunkMergeError::message() const {
  return fmt::format("The AI response for part {} of {} was {}, so the full translation could not be delivered.",
                     part + 1, part_count, kind == Kind::CutOff ? "cut off" : "malformed");
}

namespace {

// Leading fence line and trailing fence removed, as models wrap JSON answers.
std::string_view strip_fences(std::string_view text) {
  constexpr std::string_view fence = "```";
  if (text.size() >= 3 && text.substr(0, 3) == fence) {
    auto newline = text.find('\n');
    // The whole first line goes, language tag included; a fence with no line break after it leaves
    // nothing.
    text = newline == std::string_view::npos ? std::string_view() : text::trim(text.substr(newline + 1));
    if (text.size() >= 3 && text.substr(text.size() - 3) == fence) {
      text = text::trim_end(text.substr(0, text.size() - 3));
    }
  }
  return text;
}

std::optional<Json> read_object(std::string_view answer) {
  std::string_view text = strip_fences(text::trim(answer));
  Json whole = parse_json_or_discarded(text);
  if (!whole.is_discarded() && whole.is_object()) return whole;
  // Also reached when the text is valid JSON of another type: [{"a":1}] still yields its inner
  // object. Taking the first and the last brace skips prose on both sides.
  auto open = text.find('{');
  auto close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  Json inner = parse_json_or_discarded(text.substr(open, close - open + 1));
  if (inner.is_discarded() || !inner.is_object()) return std::nullopt;
  return inner;
}

double score_of(const Json& entry) {
  auto found = entry.find("hazard_score");
  return found != entry.end() && found->is_number() ? found->get<double>() : 0.0;
}

Json member_or_null(const Json& entry, const char* key) {
  auto found = entry.find(key);
  return found != entry.end() ? *found : Json();
}

}  // namespace

Result<std::string, ChunkMergeError> merge_chunk_results(const std::vector<std::string>& chunks,
                                                         const std::vector<std::string>& answers) {
  const std::size_t count = chunks.size();
  std::vector<std::optional<Json>> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (text::is_blank(chunks[i])) continue;
    // A missing answer reads as empty text, which holds no object, so a short answer list ends in
    // an error.
    const std::string_view answer = i < answers.size() ? std::string_view(answers[i]) : std::string_view();
    auto object = read_object(answer);
    if (!object) {
      // An answer its reader cut for its length lost its end: it was cut off.
      const bool cut = answer.ends_with(kAnswerCutNote);
      return Err<ChunkMergeError>{{cut ? ChunkMergeError::Kind::CutOff : ChunkMergeError::Kind::Malformed, i, count}};
    }
    auto translation = object->find("translation");
    if (translation == object->end() || !translation->is_string() ||
        text::is_blank(translation->get_ref<const std::string&>())) {
      return Err<ChunkMergeError>{{ChunkMergeError::Kind::CutOff, i, count}};
    }
    entries[i] = std::move(*object);
  }

  std::string joined;
  const Json* first = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (!entries[i]) {
      joined += chunks[i];
      continue;
    }
    if (!first) first = &*entries[i];
    joined += (*entries[i])["translation"].get_ref<const std::string&>();
  }
  // The replace handler keeps dump from throwing on invalid UTF-8, which the copied chunks may
  // carry.
  if (!first) return Json{{"translation", joined}}.dump(-1, ' ', false, Json::error_handler_t::replace);

  // Fields not merged below come from the first answered part alone.
  Json merged = *first;
  for (const auto& entry : entries) {
    if (!entry) continue;
    auto lang = entry->find("detected_source_lang");
    if (lang != entry->end() && lang->is_string() && !lang->get_ref<const std::string&>().empty()) {
      merged["detected_source_lang"] = *lang;
      break;
    }
  }

  double best = score_of(merged);
  const Json* winner = nullptr;
  for (const auto& entry : entries) {
    // Strictly greater, so the earliest part wins a tie. With scores 20, 70 and 70 the second part
    // supplies all three hazard fields, which keeps reason and level in step with the score.
    if (entry && score_of(*entry) > best) {
      best = score_of(*entry);
      winner = &*entry;
    }
  }
  if (winner) {
    for (const char* key : {"hazard_score", "hazard_reason", "hazard_level"}) merged[key] = member_or_null(*winner, key);
  }

  Json keywords = Json::array();
  bool any_list = false;
  for (const auto& entry : entries) {
    if (!entry) continue;
    auto list = entry->find("keywords");
    if (list == entry->end() || !list->is_array()) continue;
    any_list = true;
    for (const auto& keyword : *list) {
      // The cap of 8 spans all parts. This leaves only the inner loop; later lists are still
      // visited but add nothing.
      if (keywords.size() == 8) break;
      keywords.push_back(keyword);
    }
  }
  if (any_list) merged["keywords"] = std::move(keywords);
  merged["translation"] = joined;
  return merged.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pelu::ai
