/*
 * Checks both ends of translating a long text in parts: cutting it into chunks within a token
 * budget, and merging the JSON answers for the chunks into one. The chunking tests join the chunks
 * again to show that no byte is lost, and hold their number and estimates to the stated bounds.
 * The merge tests pass chunks and answers as parallel lists, where an answer belongs to the chunk
 * at the same index. They fix which answers are accepted, how the first failure is reported and
 * how the fields beside the translation are combined.
 */
#include "ai/chunking.h"

#include <gtest/gtest.h>

#include "ai/reply_limits.h"
#include "core/json.h"
#include "core/text.h"

namespace pelu::ai {
namespace {

std::string join(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

// Takes a string as its unit so that a character of several bytes, or a whole paragraph, can be
// repeated.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(EstimateTokens, CountsCodePointsNotBytes) {
  EXPECT_EQ(estimate_tokens(""), 0u);
  EXPECT_EQ(estimate_tokens("a"), 1u);
  EXPECT_EQ(estimate_tokens("abc"), 1u);
  EXPECT_EQ(estimate_tokens("abcd"), 2u);
  EXPECT_EQ(estimate_tokens("日本"), 2u);         // six bytes, two code points
  // The letters and the CJK character are counted apart: two letters round up to one token and the
  // character costs one more. Three code points at three to a token would give 1.
  EXPECT_EQ(estimate_tokens("ab日"), 2u);
  EXPECT_EQ(estimate_tokens("\xF0\x9F\x98\x80"), 1u);  // one emoji
}

TEST(SplitKeepSeparator, PiecesKeepTheirSeparatorAndJoinBack) {
  struct Case {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
  };
  // The text is searched from left to right without overlap, so three line feeds give a pair and a
  // single one. A separator at the very end adds no empty piece, but an empty text still gives one
  // empty piece.
  const Case cases[] = {
      {"", "\n\n", {""}},
      {"abc", " ", {"abc"}},
      {"\n\n\n", "\n\n", {"\n\n", "\n"}},
      {"a b ", " ", {"a ", "b "}},
      {"a\n\nb", "\n\n", {"a\n\n", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_keep_separator(c.text, c.separator), c.pieces) << c.text;
}

TEST(ChunkText, Table) {
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t budget;
    std::vector<std::size_t> sizes;  // byte sizes of the chunks
  };
  const std::string cjk7 = repeat("中", 7);
  // In the worked example "abcdef " needs 3 tokens of a budget of 2, so it is cut after six
  // letters, and the blank left over joins "ghi" in the second chunk. A run of letters fills a
  // chunk with 3 x 6000 = 18000, but blanks only with 6000, because each is a piece of its own and
  // costs a whole token.
  const Case cases[] = {
      {"empty", "", 5, {0}},
      {"budget 0 is 1", "abc", 0, {3}},
      {"estimate equals budget", repeat("a", 18), 6, {18}},
      {"worked example", "abcdef ghi", 2, {6, 4}},
      {"long word", repeat("a", 20000), 6000, {18000, 2000}},
      {"seven CJK characters", cjk7, 2, {6, 6, 6, 3}},
      {"blanks", repeat(" ", 20000), 6000, {6000, 6000, 6000, 2000}},
  };
  for (const auto& c : cases) {
    auto chunks = chunk_text(c.text, c.budget);
    std::vector<std::size_t> sizes;
    for (const auto& chunk : chunks) sizes.push_back(chunk.size());
    EXPECT_EQ(sizes, c.sizes) << c.what;
    EXPECT_EQ(join(chunks), c.text) << c.what;
    // A budget of 0 is treated as 1, so the bound has to be raised in the same way.
    for (const auto& chunk : chunks) EXPECT_LE(estimate_tokens(chunk), std::max<std::uint64_t>(c.budget, 1)) << c.what;
  }
}

TEST(ChunkText, FollowsParagraphsThenLinesAndKeepsEveryByte) {
  // Paragraphs that fit are packed whole; each chunk but the last ends at a separator.
  std::string paragraph = repeat("word ", 300) + "\n\n";  // 1500 chars, estimate 500
  std::string text = repeat(paragraph, 30);
  auto chunks = chunk_text(text, 6000);
  ASSERT_GE(chunks.size(), 2u);
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_TRUE(chunks[i].ends_with("\n\n"));
  EXPECT_EQ(join(chunks), text);

  // Windows line ends: no paragraph cut, but line cuts that keep "\r\n".
  std::string crlf = repeat(repeat("x", 30) + "\r\n", 40) + "\r\n" + repeat(repeat("y", 30) + "\r\n", 40);
  // "\r\n\r\n" does not contain "\n\n", so the blank line in the middle is no paragraph separator
  // here.
  auto lines = chunk_text(crlf, 100);
  ASSERT_GE(lines.size(), 2u);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with("\r\n"));
  EXPECT_EQ(join(lines), crlf);
}

std::string answer(const Json& object) { return object.dump(); }

TEST(MergeChunkResults, ReadsAnswersLeniently) {
  struct Case {
    const char* what;
    std::string answer;
    std::optional<std::string> translation;  // nullopt: malformed
  };
  // Text around a single object is ignored, and so is an array holding just one. With two objects
  // it would be unclear which is the answer, so both forms of that are refused.
  const Case cases[] = {
      {"fenced", "```json\n{\"translation\": \"A\"}\n```", "A"},
      {"fence on one line", "```{\"translation\": \"A\"}```", std::nullopt},
      {"prose around", "Sure! {\"translation\": \"A\"} Hope it helps.", "A"},
      {"two objects", "{\"translation\": \"A\"} {\"translation\": \"B\"}", std::nullopt},
      {"array of one object", "[{\"translation\": \"A\"}]", "A"},
      {"array of two objects", "[{\"translation\": \"A\"}, {\"translation\": \"B\"}]", std::nullopt},
      {"no braces", "nothing here", std::nullopt},
  };
  for (const auto& c : cases) {
    // The chunk must not be blank, or its answer would not be read at all.
    auto merged = merge_chunk_results({"chunk"}, {c.answer});
    if (c.translation) {
      ASSERT_TRUE(merged.ok()) << c.what;
      EXPECT_EQ(Json::parse(merged.value())["translation"], *c.translation) << c.what;
    } else {
      ASSERT_FALSE(merged.ok()) << c.what;
      EXPECT_EQ(merged.error().kind, ChunkMergeError::Kind::Malformed) << c.what;
    }
  }
}

TEST(MergeChunkResults, FirstFailingChunkNamesThePart) {
  // Each of these is a readable object without a usable translation: blank, not a string, or
  // absent. That counts as cut off, while an answer with no object in it counts as malformed.
  for (const char* bad : {R"({"translation": "  "})", R"({"translation": 5})", R"({"other": "x"})"}) {
    auto merged = merge_chunk_results({"a", "b"}, {R"({"translation": "A"})", bad});
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error().kind, ChunkMergeError::Kind::CutOff);
    EXPECT_EQ(merged.error().message(),
              "The AI response for part 2 of 2 was cut off, so the full translation could not be delivered.");
  }
  // Parts 2 and 3 both fail, in different ways; the earlier one decides the message.
  auto merged = merge_chunk_results({"a", "b", "c"}, {R"({"translation": "A"})", "oops", R"({"x": 1})"});
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().message(),
            "The AI response for part 2 of 3 was malformed, so the full translation could not be delivered.");
}

TEST(MergeChunkResults, AnAnswerCutForItsLengthIsReportedCutOff) {
  // The text around the letters takes 17 + 2 characters, so this answer is one short of the limit.
  const std::string whole = R"({"translation": ")" + std::string(kAiAnswerLimit - 20, 'A') + R"("})";
  // The opening takes 17 characters, so the JSON reaches the limit exactly and breaks off inside
  // the string before the note. It has to be reported as cut off although it cannot be parsed.
  const std::string cut = R"({"translation": ")" + std::string(kAiAnswerLimit - 17, 'B') + std::string(kAnswerCutNote);
  auto merged = merge_chunk_results({"a", "b", "c"}, {whole, cut, whole});
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().kind, ChunkMergeError::Kind::CutOff);
  // The index counts from 0, the number in the message from 1.
  EXPECT_EQ(merged.error().part, 1u);

  // Answers at their bound merge whole: the merged text is bounded by theirs.
  merged = merge_chunk_results({"a", "b", "c"}, {whole, whole, whole});
  ASSERT_TRUE(merged.ok());
  EXPECT_LE(merged->size(), 3 * kAiAnswerLimit);
  EXPECT_EQ(Json::parse(*merged)["translation"].get<std::string>().size(), 3 * (kAiAnswerLimit - 20));
}

TEST(ChunkText, NeverMakesMoreChunksThanItsBound) {
  // Shapes that pack badly: pieces just over half the budget, one-character
  // paragraphs, words of other scripts, lines of spaces.
  const std::size_t longest = 50'000;
  // Each piece is estimated at just over half the budget, so no two fit together and every chunk
  // stays nearly half empty.
  const std::string half = std::string(3 * (CHUNK_TOKEN_BUDGET / 2) + 3, 'w') + "\n\n";
  // The repeat counts divide by code points per unit, not bytes, which keeps every shape within
  // the longest text.
  const std::string shapes[] = {
      repeat(half, longest / half.size()),
      repeat("x\n\n", longest / 3),
      repeat("\xE8\xAA\x9E ", longest / 2),
      repeat(repeat("\xE8\xAA\x9E", CHUNK_TOKEN_BUDGET / 2 + 1) + "\n", longest / (CHUNK_TOKEN_BUDGET / 2 + 2)),
      repeat(" \n", longest / 2),
      repeat("\xE8\xAA\x9E", longest),
  };
  for (const auto& text : shapes) {
    const std::size_t code_points = text::count_code_points(text);
    ASSERT_LE(code_points, longest);
    const auto chunks = chunk_text(text, CHUNK_TOKEN_BUDGET);
    // The bound is worked out from the text's length alone, so it must hold however badly the
    // pieces pack.
    EXPECT_LE(chunks.size(), max_chunk_count(code_points, CHUNK_TOKEN_BUDGET)) << code_points;
    EXPECT_EQ(join(chunks), text);
  }
  EXPECT_EQ(max_chunk_count(50'000, CHUNK_TOKEN_BUDGET), 17u);
}

TEST(MergeChunkResults, HazardWinnerKeywordsLanguageAndKeyOrder) {
  auto entry = [](Json score, const char* reason, std::optional<const char*> level = std::nullopt) {
    Json e = {{"translation", "t"}};
    // A null score leaves the key out of the answer instead of writing a null.
    if (!score.is_null()) e["hazard_score"] = score;
    e["hazard_reason"] = reason;
    if (level) e["hazard_level"] = *level;
    return answer(e);
  };
  auto merged = [](std::vector<std::string> answers) {
    std::vector<std::string> chunks(answers.size(), "x");
    auto result = merge_chunk_results(chunks, answers);
    EXPECT_TRUE(result.ok());
    return Json::parse(result.value());
  };
  // The highest score wins, and of two equal ones the earlier: 7 from "b" stays ahead of 7 from
  // "c".
  EXPECT_EQ(merged({entry(3, "a", "low"), entry(7, "b", "high"), entry(7, "c", "x")})["hazard_reason"], "b");
  EXPECT_EQ(merged({entry(7, "a"), entry(3, "b")})["hazard_reason"], "a");
  // A missing score counts as 0, so this is a tie and the first answer keeps its reason.
  EXPECT_EQ(merged({entry(nullptr, "a"), entry(0, "b")})["hazard_reason"], "a");
  Json third = merged({entry(2, "a", "low"), entry(nullptr, "b", "mid"), entry(5, "c")});
  EXPECT_EQ(third["hazard_score"], 5);
  EXPECT_EQ(third["hazard_reason"], "c");
  // The winner's fields are taken together. The third answer has no level, so the result is null
  // and not the "low" of the first.
  EXPECT_TRUE(third["hazard_level"].is_null());

  Json five = Json::array({"k1", "k2", "k3", "k4", "k5"});
  Json keywords = merged({answer({{"translation", "a"}, {"keywords", five}}),
                          answer({{"translation", "b"}, {"keywords", five}})})["keywords"];
  // Ten keywords are cut to eight and repeats are kept, so the sixth is "k1" again.
  EXPECT_EQ(keywords.size(), 8u);
  EXPECT_EQ(keywords[5], "k1");

  Json lang = merged({answer({{"translation", "a"}, {"detected_source_lang", ""}}),
                      answer({{"translation", "b"}, {"detected_source_lang", "German"}})});
  // An empty language does not count as an answer; the next one given is used.
  EXPECT_EQ(lang["detected_source_lang"], "German");

  // Key order is the first answer's; hazard_level is appended only when a later chunk wins.
  std::string first = R"({"translation":"Hello ","detected_source_lang":"French","hazard_score":1,"hazard_reason":null,"keywords":[]})";
  auto kept = merge_chunk_results({"a", "b"}, {first, R"({"translation":"world","hazard_score":0})"});
  ASSERT_TRUE(kept.ok());
  // Compared as text, because parsing would hide the key order. The translations are joined with
  // nothing between them, so the blank in "Hello " has to survive.
  EXPECT_EQ(kept.value(),
            R"({"translation":"Hello world","detected_source_lang":"French","hazard_score":1,"hazard_reason":null,"keywords":[]})");
  auto won = merge_chunk_results({"a", "b"}, {first, R"({"translation":"world","hazard_score":4.5,"hazard_reason":"r"})"});
  ASSERT_TRUE(won.ok());
  EXPECT_EQ(won.value(),
            R"({"translation":"Hello world","detected_source_lang":"French","hazard_score":4.5,"hazard_reason":"r","keywords":[],"hazard_level":null})");
}

TEST(MergeChunkResults, BlankChunksKeepTheirTextAndAreNeverRead) {
  // The empty answer in the middle would be malformed if it were read. The blank chunk's own text
  // goes into the result instead, which keeps the paragraph break.
  auto some = merge_chunk_results({"a", "\n\n", "b"}, {R"({"translation":"A"})", "", R"({"translation":"B"})"});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(Json::parse(some.value())["translation"], "A\n\nB");
  auto none = merge_chunk_results({" ", "\n"}, {"", ""});
  ASSERT_TRUE(none.ok());
  // With no answer read there are no other fields to carry over, so the translation is the only
  // key.
  EXPECT_EQ(none.value(), R"({"translation":" \n"})");
}

}  // namespace
}  // namespace pelu::ai
