// Lone glyphs: which texts read as glyphs that stand alone on screens, and
// which crops the direction step may turn (on a stand-in model).
#include <gtest/gtest.h>

#include "ocr_engine/cls.h"
#include "ocr_engine/support/images.h"
#include "ocr_engine/text.h"

namespace ocr_engine {
namespace {

using testing::solid_image;

TEST(ScreenGlyphs, DigitsLettersPunctuationAndOperatorsButNoIconReadings) {
  struct Case {
    const char* text;
    bool glyphs;
  };
  const Case cases[] = {
      {"7", true},         {"0 8", true},          {"+", true},        {"=", true},         {"\u00d7", true},  // ×
      {"%", true},         {"-", true},            {"/", true},        {"<", true},         {"(", true},
      {"#", true},         {"@", true},            {"&", true},        {"$", true},         {"\u20ac", true},  // €
      {"\u00a3", true},    {"x", true},            {"yes", true},      {"\u00e9", true},    {"\u03a9", true},  // é, Ω
      {"\uff16", true},    // a fullwidth 6 is still a digit
      {"\u8bbe\u7f6e", true},  // a word of two ideographs
      {"\u4e09", false},   // 三 alone: what a menu icon reads as
      {"\u53e3", false},   // 口 alone: a box
      {" \u56de ", false}, // 回 alone, blanks aside
      {"\u3042", false},   // a kana alone
      {"\uac00", false},   // a hangul syllable alone
      {"\u3002", false},   // an ideographic full stop alone
      {"\u25a1", false},   {"\u25cb", false},      {"\u2630", false},  // □ ○ ☰
      {"1 \u25a0", false}, // a shape beside a digit
      {"\ue000", false},   // private use
      {"", false},         {"  ", false},          {"\xff", false},    // nothing, blanks, invalid UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(reads_as_screen_glyphs(c.text), c.glyphs) << c.text;
}

TEST(ScreenGlyphs, LoneWideLettersAreIdeographsKanaAndSyllablesAlone) {
  struct Case {
    const char* text;
    bool lone;
  };
  const Case cases[] = {
      {"\u4e2d", true},        {" \u8a2d ", true},  // 中, 設 blanks aside
      {"\u3042", true},        {"\uac00", true},    // a kana, a hangul syllable
      {"\u8bbe\u7f6e", false}, {"a", false},        // two ideographs, a narrow letter
      {"\u3002", false},       {"\u25a1", false},   // an ideographic full stop, a shape
      {"\uff16", false},       {"\uff21", true},    // a fullwidth digit, a fullwidth A
      {"", false},              {"\xff", false},     // nothing, invalid UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(is_lone_wide_letter(c.text), c.lone) << c.text;
}

// A model that finds every crop upside down, surely.
ModelRunner all_upside_down() {
  return [](const F32Array& in) -> OcrResult<F32Array> {
    F32Array out{{in.shape[0], 2}, {}};
    for (size_t k = 0; k < in.shape[0]; ++k) out.data.insert(out.data.end(), {0.01f, 0.99f});
    return out;
  };
}

TEST(DirectionStep, TurnsOnlyCropsLongEnoughToShowTheirDirection) {
  struct Case {
    uint32_t w, h;
    bool turned;
  };
  const Case cases[] = {
      {10, 20, false},  // a tall glyph
      {20, 20, false},  // one glyph
      {29, 20, false},  // a little wider, still about one glyph
      {30, 20, true},   // half as long again as high: a run of glyphs
      {200, 20, true},  // a line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    RgbImage crop = solid_image(c.w, c.h, 0, 0, 0);
    crop.pixels[0] = 200;  // the top-left pixel marks a turn
    std::vector<TextCrop> crops = {solid_image(4, 4, 9, 9, 9), crop};
    std::vector<size_t> turned;
    OcrCancelToken token;
    ASSERT_TRUE(classify_text_direction(ClsSettings{}, all_upside_down(), crops, token, &turned).ok());
    EXPECT_EQ(crops[1].pixels[0] != 200, c.turned);
    EXPECT_EQ(turned, c.turned ? std::vector<size_t>{1} : std::vector<size_t>{});
  }
}

}  // namespace
}  // namespace ocr_engine
