#include "ocr_engine/spacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ocr_engine/rec.h"
#include "ocr_engine/support/images.h"

namespace ocr_engine {
namespace {

using testing::solid_image;

constexpr uint32_t kWidth = 320, kSteps = 40;  // 8 columns an output step

void paint(RgbImage& line, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint8_t grey) {
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      uint8_t* p = &line.pixels[(size_t{y} * line.width + x) * 3];
      p[0] = p[1] = p[2] = grey;
    }
  }
}

// A 48 px high line on light paper with a 6 px wide glyph of `grey` ink
// (rows 12 to 36) at each given output step: 2 px between the glyphs of
// neighbouring steps, 10 px across a step left out.
RgbImage line_of(const std::vector<std::pair<size_t, uint8_t>>& glyphs) {
  RgbImage line = solid_image(kWidth, 48, 240, 240, 240);
  for (const auto& [step, grey] : glyphs) {
    const auto x = static_cast<uint32_t>(step * 8 + 1);
    paint(line, x, x + 6, 12, 36, grey);
  }
  return line;
}

// One character a step, its label and the recognizer's weight of a space
// before it; " " is a space read.
struct Char {
  std::string text;
  size_t step;
  float space_weight = 0.0f;
};

std::string placed(const std::vector<Char>& chars, const RgbImage& line) {
  std::vector<PlacedChar> in;
  for (const Char& c : chars) in.push_back({c.text, c.step, c.space_weight});
  return place_spaces(in, kSteps, kWidth, line);
}

// The chars of `text` from step 1 on, a space in the text leaving one step
// out without reading it (glued) and `_` leaving one out with a space read;
// each character after a left-out step has the recognizer's space weight `w`.
std::vector<Char> chars_of(const std::string& text, float w) {
  std::vector<Char> chars;
  size_t step = 1;
  float before = 0.0f;
  for (char c : text) {
    if (c == ' ' || c == '_') {
      if (c == '_') chars.push_back({" ", step});
      ++step;
      before = w;
      continue;
    }
    chars.push_back({std::string(1, c), step++, before});
    before = 0.0f;
  }
  return chars;
}

RgbImage ink_of(const std::vector<Char>& chars, uint8_t grey = 20) {
  std::vector<std::pair<size_t, uint8_t>> glyphs;
  for (const Char& c : chars) {
    if (c.text != " ") glyphs.emplace_back(c.step, grey);
  }
  return line_of(glyphs);
}

TEST(PlaceSpaces, AGapClearlyWiderThanTheLinesLetterGapsIsAWordGap) {
  struct Case {
    const char* name;
    std::string text;  // ' ': a gap left out (glued), '_': a space read
    float weight;      // the recognizer's space weight at each gap
    const char* want;
  };
  const Case cases[] = {
      {"glued words get their spaces", "delete the files", 0.3f, "delete the files"},
      {"a glued word beside spaces read", "open_the file_now", 0.2f, "open the file now"},
      {"a gap the recognizer gave no weight is none", "total 11 EUR", 0.0f, "total11EUR"},
      {"too few letter gaps to judge keep the line as read", "a b", 0.9f, "ab"},
      {"spaces read are kept, a run of them as one", "ab__cd_ef", 0.0f, "ab cd ef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Char> chars = chars_of(c.text, c.weight);
    EXPECT_EQ(placed(chars, ink_of(chars)), c.want);
  }
}

TEST(PlaceSpaces, ASpacedRowOfLoneGlyphsKeepsItsGapsUnweighed) {
  // "7 + 8 = 15": 26 px between the lone glyphs (most of the 24 px text's
  // rows and their margins), the recognizer weighing no space anywhere.
  const std::vector<Char> row = {{"7", 1}, {"+", 5}, {"8", 9}, {"=", 13}, {"1", 17}, {"5", 18}};
  EXPECT_EQ(placed(row, ink_of(row)), "7 + 8 = 15");
  // Half as far apart, the same glyphs are one token the weights must tell.
  const std::vector<Char> near = {{"7", 1}, {"+", 3}, {"8", 5}, {"=", 7}, {"1", 9}, {"5", 10}};
  EXPECT_EQ(placed(near, ink_of(near)), "7+8=15");
}

TEST(PlaceSpaces, EvenlySpacedLettersAndAnEvenLineAddNoSpace) {
  // Letter-spacing: every letter 10 px from the next, the recognizer
  // unsure everywhere.
  std::vector<Char> tracked;
  for (size_t k = 0; k < 8; ++k)
    tracked.push_back({std::string(1, static_cast<char>('A' + k)), 1 + 2 * k, 0.3f});
  EXPECT_EQ(placed(tracked, ink_of(tracked)), "ABCDEFGH");

  // Spaces read no wider than the letter gaps: the gaps do not tell words.
  const std::vector<Char> even = {{"a", 1}, {"b", 3, 0.3f}, {" ", 4},
                                  {"c", 5}, {"d", 7, 0.3f}, {"e", 9, 0.3f}};
  EXPECT_EQ(placed(even, ink_of(even)), "ab cde");
}

TEST(PlaceSpaces, ScriptsWithoutSpacesGetNoneButALatinWordBesideThemDoes) {
  const std::vector<Char> chars = {{"\xe4\xb8\xad", 1},
                                   {"\xe6\x96\x87", 3, 0.5f},
                                   {"\xe5\xad\x97", 4},
                                   {"O", 6, 0.5f},
                                   {"p", 7},
                                   {"e", 8},
                                   {"n", 9}};
  EXPECT_EQ(placed(chars, ink_of(chars)), "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 Open");
}

TEST(PlaceSpaces, GreyTextIsMeasuredAgainstItsOwnContrast) {
  // A dark label and grey words (a placeholder): the grey letters' gaps are
  // letter gaps, not one wide gap of "no ink".
  std::vector<std::pair<size_t, uint8_t>> glyphs = {{1, 20}, {2, 20}, {3, 20}};
  for (size_t step : {5, 6, 7, 8, 10, 11, 12}) glyphs.emplace_back(step, 200);
  const std::vector<Char> chars = {{"N", 1}, {"a", 2}, {"m", 3},        {"t", 5, 0.4f}, {"y", 6},
                                   {"p", 7}, {"e", 8}, {"a", 10, 0.4f}, {"n", 11},      {"d", 12}};
  EXPECT_EQ(placed(chars, line_of(glyphs)), "Nam type and");
  const LineInk ink = measure_line_ink(line_of(glyphs));
  const std::vector<double> gaps = ink_gaps(ink, {12, 20, 28, 44, 52, 60, 68, 84, 92, 100});
  EXPECT_EQ(gaps, (std::vector<double>{2, 2, 10, 2, 2, 2, 10, 2, 2}));
}

// A glyph of a fixed-width font as painted: its ink's width and rows in a
// 24 px cell (three output steps), the recognizer's space weight before it.
struct Cell {
  char glyph;  // ' ': an empty cell
  float space_weight = 0.0f;
};

uint32_t ink_width(char c) {
  switch (c) {
    case '1': case ',': case '.': case 'l': case 'i': return 4;
    case '-': case 'r': case '+': case '=': return 10;
    default: return 16;
  }
}

// The cells painted on a 48 px line (glyph i's cell starts at 24 i), and
// its characters read at the cells' middle steps, no space read.
std::pair<std::vector<Char>, RgbImage> cells_of(const std::vector<Cell>& cells) {
  RgbImage line = solid_image(kWidth * 2, 48, 30, 30, 30);  // a dark terminal
  std::vector<Char> chars;
  float pending = 0.0f;
  for (size_t k = 0; k < cells.size(); ++k) {
    const Cell& c = cells[k];
    pending = std::max(pending, c.space_weight);
    if (c.glyph == ' ') continue;
    const auto mid = static_cast<uint32_t>(24 * k + 12), w = ink_width(c.glyph);
    const bool low = c.glyph == ',' || c.glyph == '.';
    const bool thin = c.glyph == '-' || c.glyph == '=' || c.glyph == '+';
    paint(line, mid - w / 2, mid + w / 2, low ? 30 : thin ? 22 : 12, low ? 36 : thin ? 27 : 36, 220);
    chars.push_back({std::string(1, c.glyph), 3 * k + 1, pending});
    pending = 0.0f;
  }
  return {chars, line};
}

std::string placed_in_cells(const std::vector<Cell>& cells) {
  const auto [chars, line] = cells_of(cells);
  std::vector<PlacedChar> in;
  for (const Char& c : chars) in.push_back({c.text, c.step, c.space_weight});
  return place_spaces(in, kSteps * 2, kWidth * 2, line);
}

// The cells of `text`: the first gap beside a narrow glyph weighed
// `narrow_weight`, the glyph after an empty cell `space_weight`.
std::vector<Cell> cells(const std::string& text, float narrow_weight, float space_weight) {
  std::vector<Cell> out;
  bool after_space = false, weighed = false;
  for (char c : text) {
    const bool narrow = !out.empty() && !weighed && (ink_width(c) < 16 || ink_width(out.back().glyph) < 16);
    weighed = weighed || narrow;
    out.push_back({c, c == ' ' ? 0.0f : after_space ? space_weight : narrow ? narrow_weight : 0.0f});
    after_space = c == ' ';
  }
  return out;
}

TEST(PlaceSpaces, ALineInCellsIsJudgedByItsPitch) {
  // Narrow glyphs in their cells leave wide ink gaps, one of which the
  // recognizer weighed much; an empty cell is a space even weighed low.
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"file modes stay whole", "-rw-r--r-- 1 user", "-rw-r--r-- 1 user"},
      {"an amount stays whole", "Total 1,111.11", "Total 1,111.11"},
      {"a spaced row keeps its operators apart", "7 + 8 = 15", "7 + 8 = 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placed_in_cells(cells(c.text, 0.13f, 0.03f)), c.want);
  }
}

TEST(PlaceSpaces, TheWitnessIsTheLinesOwnLetterPairs) {
  // A line through JPEG: the recognizer weighs the word gaps it left out
  // under 0.05 only, its letter pairs at 0.006 at most.
  std::vector<Char> jpeg = chars_of("your download will start in a few seconds", 0.0f);
  const float word_weights[] = {0.042f, 0.047f, 0.049f, 0.044f, 0.045f, 0.041f, 0.048f};
  size_t w = 0;
  for (size_t i = 1; i < jpeg.size(); ++i) {
    if (jpeg[i].step == jpeg[i - 1].step + 2) {
      jpeg[i].space_weight = word_weights[w++ % std::size(word_weights)];
    } else {
      jpeg[i].space_weight = 0.001f * static_cast<float>(i % 7);
    }
  }
  RgbImage line = ink_of(jpeg);
  // Ringing around the ink, as JPEG leaves it.
  for (uint32_t y = 10; y < 38; ++y) {
    for (uint32_t x = 0; x < line.width; ++x) {
      uint8_t* p = &line.pixels[(size_t{y} * line.width + x) * 3];
      if (p[0] > 200 && (x * 7 + y * 3) % 11 == 0) p[0] = p[1] = p[2] = 226;
    }
  }
  EXPECT_EQ(placed(jpeg, line), "your download will start in a few seconds");

  // The same gaps on a line whose letter pairs the recognizer doubted as much
  // are no word gaps.
  for (size_t i = 1; i < jpeg.size(); ++i) {
    if (jpeg[i].step != jpeg[i - 1].step + 2) jpeg[i].space_weight = 0.03f;
  }
  EXPECT_EQ(placed(jpeg, line), "yourdownloadwillstartinafewseconds");
}

// The weight a word gap needs comes from the line itself: its letter pairs'
// weights and, where it has a few word gaps witnessed, theirs.
TEST(Witnessed, ALinesOwnWordGapsMeasureTheRest) {
  struct Case {
    const char* name;
    std::vector<bool> word;      // the gaps the ink rule found
    std::vector<float> weights;  // the recognizer's space weight at each gap
    std::vector<bool> kept;
  };
  const Case cases[] = {
      {"through JPEG: a word gap weighed under the noise floor beside clearer ones",
       {false, true, false, true, false, true, false, true},
       {0.0003f, 0.039f, 0.0002f, 0.09f, 0.0003f, 0.07f, 0.0001f, 0.15f},
       {false, true, false, true, false, true, false, true}},
      {"a narrow digit's wide gap weighed as the letter pairs are",
       {false, true, false, true, false, true, false, true},
       {0.0002f, 0.26f, 0.0001f, 0.3f, 0.0002f, 0.002f, 0.0001f, 0.2f},
       {false, true, false, true, false, false, false, true}},
      {"one word gap witnessed is no measure: the floor holds",
       {false, true, false, true, false, false},
       {0.0003f, 0.039f, 0.0002f, 0.09f, 0.0003f, 0.0001f},
       {false, false, false, true, false, false}},
      {"a gap weighed no clearer than the letter pairs",
       {false, true, false, true, false, true, false, false},
       {0.004f, 0.005f, 0.004f, 0.1f, 0.004f, 0.1f, 0.004f, 0.004f},
       {false, false, false, true, false, true, false, false}},
      {"a line whose letter pairs are doubted as much as its word gaps",
       {false, true, false, true, false, true, false, false},
       {0.03f, 0.045f, 0.03f, 0.048f, 0.03f, 0.041f, 0.03f, 0.03f},
       {false, false, false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    const std::vector<bool> none_read(c.word.size() + 1, false);
    EXPECT_EQ(witnessed(c.word, c.weights, none_read, kLeastLetterWeight), c.kept) << c.name;
  }
}

// With spaces read, a gap the blur narrowed below halfway to them is still
// a word gap where the gaps not read step clearly up to it.
TEST(WordGaps, AClearStepBelowTheSpacesReadSplitsTheLine) {
  struct Case {
    const char* name;
    std::vector<double> gaps;
    std::vector<bool> word;
  };
  const auto any = [](size_t) { return true; };
  // Gaps 3 and 7 follow a space read (read_space[4] and read_space[8]).
  std::vector<bool> read(11, false);
  read[4] = read[8] = true;
  const Case cases[] = {
      {"a word gap JPEG narrowed", {2, 3, 3, 11, 2, 3, 7, 12, 3, 4},
       {false, false, false, false, false, false, true, false, false, false}},
      {"a colon's wide gap beside wide spaces read", {2, 3, 3, 29, 2, 3, 11, 30, 3, 4},
       {false, false, false, false, false, false, false, false, false, false}},
      {"a letter gap a little wider than the rest", {2, 3, 3, 11, 2, 3, 5, 12, 3, 4},
       {false, false, false, false, false, false, false, false, false, false}},
      {"a word gap as wide as the spaces read", {2, 3, 3, 11, 2, 3, 10, 12, 3, 4},
       {false, false, false, false, false, false, true, false, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(word_gaps(c.gaps, read, 24, any), c.word) << c.name;
}

TEST(PlaceSpaces, ABoldLineWhoseLetterGapsSpreadIsJudgedGapByGap) {
  // Tight bold text: letter gaps of 0 to 7 columns, word gaps of 10 to 13,
  // so no clear step parts the sorted gaps; the recognizer weighed only the
  // word gaps.
  const std::string text = "connect to a new network";
  const int letter_gaps[] = {0, 3, 7, 1, 4, 2, 6, 0, 3};
  const int word_gaps[] = {10, 11, 13, 12};
  RgbImage line = solid_image(kWidth * 2, 48, 240, 240, 240);
  std::vector<PlacedChar> chars;
  uint32_t x = 4;
  size_t letters = 0, words = 0;
  float before = 0.0f;
  for (char c : text) {
    if (c == ' ') {
      x += static_cast<uint32_t>(word_gaps[words++ % std::size(word_gaps)]);
      before = 0.3f;
      continue;
    }
    if (!chars.empty() && before == 0.0f) x += static_cast<uint32_t>(letter_gaps[letters++ % std::size(letter_gaps)]);
    paint(line, x, x + 12, 12, 36, 20);
    chars.push_back({std::string(1, c), (x + 6) / 8, before});
    x += 12;
    before = 0.0f;
  }
  EXPECT_EQ(place_spaces(chars, kSteps * 2, kWidth * 2, line), text);
}

TEST(InkLeftUnread, InkFarFromEveryCharacterReadButCloseToTheInkReadIsAGlyphNotRead) {
  // Two strokes (a Korean syllable's circle and bar), 6 px apart.
  RgbImage line = solid_image(kWidth, 48, 240, 240, 240);
  paint(line, 10, 30, 14, 36, 20);
  paint(line, 36, 40, 8, 40, 20);
  const auto unread = [&](std::vector<PlacedChar> chars) { return ink_left_unread(chars, kSteps, kWidth, line); };
  EXPECT_TRUE(unread({{"0", 2}}));             // the circle read as a digit, the bar not at all
  EXPECT_FALSE(unread({{"0", 2}, {"l", 4}}));  // both read
  EXPECT_FALSE(unread({{"0", 2}, {"l", 5}}));  // the bar's reading a step off its stroke
  EXPECT_FALSE(ink_left_unread({{"0", 2}}, kSteps, kWidth, solid_image(kWidth, 48, 240, 240, 240)));
  // A checkbox set apart from the word beside it is no part of its glyphs.
  RgbImage boxed = solid_image(kWidth, 48, 240, 240, 240);
  paint(boxed, 4, 28, 12, 36, 20);
  paint(boxed, 7, 25, 15, 33, 240);
  paint(boxed, 65, 75, 12, 36, 20);
  EXPECT_FALSE(ink_left_unread({{"N", 8}}, kSteps, kWidth, boxed));
}

// A narrow mark between two words' characters leaves a wide gap beside it:
// a point between letters or digits (an identifier's member, a number's
// decimals) and a comma between digits join them; other marks do not.
TEST(PlaceSpaces, NoSpaceBesideAPointInsideAnIdentifierOrANumber) {
  RgbImage line = solid_image(kWidth, 48, 240, 240, 240);
  paint(line, 15, 25, 12, 36, 20);
  paint(line, 27, 37, 12, 36, 20);
  paint(line, 42, 46, 30, 36, 20);  // the mark, 5 px after the glyph before it, 9 px before the next
  paint(line, 55, 65, 12, 36, 20);
  paint(line, 67, 77, 12, 36, 20);
  const auto read = [&](const char* text) {
    const std::vector<PlacedChar> chars = {{std::string(1, text[0]), 2, 0.0f, 2},
                                           {std::string(1, text[1]), 3, 0.0f, 4},
                                           {std::string(1, text[2]), 5, 0.0f, 5},
                                           {std::string(1, text[3]), 7, 0.3f, 7},
                                           {std::string(1, text[4]), 8, 0.0f, 9}};
    return place_spaces(chars, kSteps, kWidth, line);
  };
  EXPECT_EQ(read("ab.cd"), "ab.cd");
  EXPECT_EQ(read("12.34"), "12.34");
  EXPECT_EQ(read("12,34"), "12,34");
  EXPECT_EQ(read("ab-cd"), "ab- cd");
  EXPECT_EQ(read("ab,cd"), "ab, cd");
}

// A short reading gives no text when the recognizer did not see it in its
// ink: a character read unsurely beside a glyph's ink left unread, or glyphs
// that sit on the baseline ending at the heights of a syllable's parts. A
// short word beside a widget is seen.
TEST(ReadingUnseen, JudgesTheReadingNotTheInkBesideIt) {
  // A checkbox (a hollow square, rows 12 to 36) and two letters 40 px right of it.
  RgbImage boxed = solid_image(kWidth, 48, 240, 240, 240);
  paint(boxed, 4, 28, 12, 36, 20);
  paint(boxed, 7, 25, 15, 33, 240);
  paint(boxed, 65, 75, 12, 36, 20);
  paint(boxed, 81, 91, 18, 36, 20);
  // A syllable's circle (rows 18 to 32) beside a bar from row 8 to row 42.
  RgbImage syllable = solid_image(kWidth, 48, 240, 240, 240);
  paint(syllable, 10, 30, 18, 32, 20);
  paint(syllable, 34, 38, 8, 42, 20);
  // The same two strokes on one baseline: a zero and an l.
  RgbImage zero_l = solid_image(kWidth, 48, 240, 240, 240);
  paint(zero_l, 10, 30, 16, 36, 20);
  paint(zero_l, 34, 38, 8, 36, 20);
  // Digits of a table's column, the line below's ink at the box's foot under the first.
  RgbImage cell = solid_image(kWidth, 48, 240, 240, 240);
  paint(cell, 10, 16, 12, 36, 20);
  paint(cell, 22, 32, 12, 36, 20);
  paint(cell, 10, 16, 41, 48, 20);
  struct Case {
    const char* what;
    const RgbImage& line;
    std::vector<PlacedChar> chars;
    bool unseen;
  };
  const Case cases[] = {
      {"a sure word beside a checkbox", boxed, {{"N", 8, 0, 8, 0.99f}, {"o", 10, 0, 10, 0.98f}}, false},
      {"an unsure word beside a checkbox", boxed, {{"N", 8, 0, 8, 0.99f}, {"o", 10, 0, 10, 0.4f}}, false},
      {"an unsure word whose ink is all read", boxed,
       {{"0", 2, 0, 2, 0.5f}, {"N", 8, 0, 8, 0.99f}, {"o", 10, 0, 10, 0.4f}}, false},
      {"a syllable read as a zero and an l", syllable, {{"0", 2, 0, 2, 0.97f}, {"l", 4, 0, 4, 0.95f}}, true},
      {"a zero and an l on one baseline", zero_l, {{"0", 2, 0, 2, 0.97f}, {"l", 4, 0, 4, 0.95f}}, false},
      {"a syllable's circle read alone, unsurely", syllable, {{"0", 2, 0, 2, 0.6f}}, true},
      {"a syllable's circle read alone, surely", syllable, {{"0", 2, 0, 2, 0.99f}}, false},
      {"digits above the next line's ink", cell, {{"1", 1, 0, 1, 0.99f}, {"2", 3, 0, 3, 0.99f}}, false},
      {"a lone ideograph read unsurely", syllable, {{"\u53f6", 3, 0, 3, 0.68f}}, true},
      {"a lone ideograph read as an icon taken for one is", syllable, {{"\u4e09", 3, 0, 3, 0.96f}}, true},
      {"a lone ideograph read as surely as a label", syllable, {{"\u53f6", 3, 0, 3, 0.985f}}, false},
      {"a reading longer than a short token", syllable,
       {{"0", 2}, {"a", 3}, {"b", 4}, {"c", 5}, {"d", 6}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reading_unseen(c.chars, kSteps, kWidth, c.line), c.unseen) << c.what;
  }
}

TEST(LineInk, TheLinesOwnRowsLeaveOutANeighbouringLineAndARule) {
  RgbImage line = line_of({{1, 20}, {2, 20}, {4, 20}, {5, 20}});
  paint(line, 14, 34, 1, 6, 20);       // a descender of the line above, across the gap
  paint(line, 0, kWidth, 45, 46, 20);  // a rule under the box
  const LineInk ink = measure_line_ink(line);
  EXPECT_LE(ink.top, 12u);
  EXPECT_GE(ink.top, 6u);
  EXPECT_GE(ink.bottom, 36u);
  EXPECT_LE(ink.bottom, 45u);
  EXPECT_EQ(ink_gaps(ink, {12, 20, 36, 44}), (std::vector<double>{2, 10, 2}));
  // A line without contrast measures no gaps.
  EXPECT_EQ(ink_gaps(measure_line_ink(solid_image(80, 48, 240, 240, 240)), {10, 40}),
            (std::vector<double>{0}));
}

TEST(CtcGreedyDecode, PlacesEveryEmittedCharacterAtItsStepWithTheSpaceWeightBeforeItAndItsOwnWeight) {
  const std::vector<std::string> labels = {"blank", "a", "b", " "};
  std::vector<float> rows(7 * 4, 0.01f);
  const size_t classes_at[] = {0, 1, 1, 0, 3, 2, 0};
  for (size_t t = 0; t < 7; ++t) rows[t * 4 + classes_at[t]] = 0.9f;
  rows[3 * 4 + 3] = 0.3f;  // the space weighed before it won
  rows[2 * 4 + 1] = 0.95f;  // the a's surest step is its second
  rows[5 * 4 + 2] = 0.6f;   // the b read unsurely
  std::vector<PlacedChar> placed;
  EXPECT_EQ(ctc_greedy_decode(rows.data(), 7, 4, labels, &placed).text, "a b");
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].text, "a");
  EXPECT_EQ(placed[0].step, 1u);
  EXPECT_FLOAT_EQ(placed[0].space_before, 0.01f);
  EXPECT_EQ(placed[1].step, 4u);
  EXPECT_FLOAT_EQ(placed[1].space_before, 0.9f);
  EXPECT_EQ(placed[2].step, 5u);
  EXPECT_FLOAT_EQ(placed[2].space_before, 0.01f);
  // Each character's weight: the largest over the run of steps that read it.
  EXPECT_FLOAT_EQ(placed[0].confidence, 0.95f);
  EXPECT_FLOAT_EQ(placed[1].confidence, 0.9f);
  EXPECT_FLOAT_EQ(placed[2].confidence, 0.6f);
}

}  // namespace
}  // namespace ocr_engine
