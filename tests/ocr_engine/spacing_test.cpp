#include "ocr_engine/spacing.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ocr_engine/rec.h"
#include "ocr_engine/support/images.h"

namespace ocr_engine {
namespace {

using testing::solid_image;

// A 48 px high line image of `width` columns on light paper with dark blocks
// over the given column ranges (rows 12 to 36, the ink of a glyph).
RgbImage line_with_ink(uint32_t width, const std::vector<std::pair<uint32_t, uint32_t>>& inks) {
  RgbImage line = solid_image(width, 48, 240, 240, 240);
  for (const auto& [from, to] : inks) {
    for (uint32_t y = 12; y < 36; ++y) {
      for (uint32_t x = from; x < to; ++x) {
        uint8_t* p = &line.pixels[(size_t{y} * width + x) * 3];
        p[0] = p[1] = p[2] = 20;
      }
    }
  }
  return line;
}

TEST(PlaceSpaces, AGapWiderThanAFifthOfTheHeightIsOneSpace) {
  // 8 columns an output step; the glyphs at steps 1, 2, 5 and 6.
  struct Case {
    const char* name;
    std::vector<PlacedChar> chars;
    std::vector<std::pair<uint32_t, uint32_t>> inks;
    const char* want;
  };
  const Case cases[] = {
      {"a gap of 18 columns between b and c",
       {{"a", 1}, {"b", 2}, {"c", 5}, {"d", 6}},
       {{6, 15}, {16, 24}, {42, 48}, {49, 56}},
       "ab cd"},
      {"a gap of 8 columns is a letter gap",
       {{"a", 1}, {"b", 2}, {"c", 3}},
       {{6, 14}, {15, 22}, {30, 36}},
       "abc"},
      {"ink between the steps' centres fills the gap",
       {{"a", 1}, {"b", 5}},
       {{6, 15}, {16, 30}, {31, 46}},
       "ab"},
      {"a space read stays, and a run of spaces is one",
       {{"a", 1}, {" ", 2}, {" ", 4}, {"b", 5}, {" ", 6}, {"c", 7}},
       {{6, 15}, {42, 48}, {58, 64}},
       "a b c"},
      {"a space read beside a wide gap is not doubled",
       {{"a", 1}, {" ", 3}, {"b", 5}},
       {{6, 15}, {42, 48}},
       "a b"},
      {"no space between characters of a wide script",
       {{"\xe4\xb8\xad", 1}, {"\xe6\x96\x87", 5}},
       {{6, 15}, {42, 48}},
       "\xe4\xb8\xad\xe6\x96\x87"},
      {"a space read first is left out", {{" ", 0}, {"a", 1}}, {{6, 15}}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place_spaces(c.chars, 10, 80, line_with_ink(80, c.inks)), c.want);
  }
  // A blank line image (no contrast) places nothing.
  EXPECT_EQ(place_spaces({{"a", 1}, {"b", 6}}, 10, 80, solid_image(80, 48, 240, 240, 240)), "ab");
}

TEST(PlaceSpaces, InkOfANeighbouringLineAtTheTopOrBottomIsNoInk) {
  RgbImage line = line_with_ink(80, {{6, 15}, {42, 48}});
  for (uint32_t x = 0; x < 80; ++x) {  // a descender row of the line above, a cap row of the one below
    for (uint32_t y : {1u, 46u}) {
      uint8_t* p = &line.pixels[(size_t{y} * 80 + x) * 3];
      p[0] = p[1] = p[2] = 20;
    }
  }
  const std::vector<bool> ink = ink_columns(line);
  EXPECT_FALSE(ink[20]);
  EXPECT_TRUE(ink[8]);
  EXPECT_EQ(place_spaces({{"a", 1}, {"b", 5}}, 10, 80, line), "a b");
}

TEST(CtcGreedyDecode, PlacesEveryEmittedCharacterAtItsStep) {
  const std::vector<std::string> labels = {"blank", "a", "b", " "};
  std::vector<float> rows(7 * 4, 0.01f);
  const size_t classes_at[] = {0, 1, 1, 0, 3, 2, 0};
  for (size_t t = 0; t < 7; ++t) rows[t * 4 + classes_at[t]] = 0.9f;
  std::vector<PlacedChar> placed;
  EXPECT_EQ(ctc_greedy_decode(rows.data(), 7, 4, labels, &placed).text, "a b");
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].text, "a");
  EXPECT_EQ(placed[0].step, 1u);
  EXPECT_EQ(placed[1].step, 4u);
  EXPECT_EQ(placed[2].step, 5u);
}

}  // namespace
}  // namespace ocr_engine
