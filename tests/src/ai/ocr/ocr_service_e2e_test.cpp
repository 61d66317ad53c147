// The OCR service on the real models (the PP-OCRv4 files of the third-party
// cache under the catalogue's names in a resource folder) and on Tesseract:
// a rendered screen with two paragraphs on two backgrounds.
#include <gtest/gtest.h>

#include <algorithm>

#include "ai/ocr/backdrop.h"
#include "ai/ocr/engine_slot.h"
#include "ai/ocr/local_job.h"
#include "ai/ocr/paragraph.h"
#include "ai/ocr/screen_translate_events.h"
#include "ai/ocr/windows_ocr.h"
#include "ocr_engine/support/render.h"
#include "platform/linux/tesseract_ocr.h"
#include "support/headless_app.h"
#include "support/real_ocr_app.h"

namespace pelu::ocr {
namespace {

using ocr_engine::testing::char_error_rate;
using ocr_engine::testing::draw_text;
using ocr_engine::testing::TextStyle;

const char* const kFirst[] = {"The quick brown fox jumps over", "the lazy dog near the river", "bank while birds sing."};
const char* const kSecond[] = {"Settings saved", "successfully today."};

struct Screen {
  CaptureImage image;
  std::string first, second;
};

// 960 x 400: a light blue page with three lines, and below them a yellow
// panel with two lines.
Screen render_screen() {
  ocr_engine::RgbImage rgb{960, 400, std::vector<std::uint8_t>(960 * 400 * 3)};
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    for (std::uint32_t x = 0; x < rgb.width; ++x) {
      const bool panel = x >= 300 && x < 900 && y >= 220 && y < 340;
      std::uint8_t* p = rgb.pixels.data() + (static_cast<std::size_t>(y) * rgb.width + x) * 3;
      if (panel) {
        p[0] = 0xfa, p[1] = 0xf0, p[2] = 0xc8;
      } else {
        p[0] = 0xdd, p[1] = 0xee, p[2] = 0xff;
      }
    }
  }
  TextStyle style;
  style.pixel_size = 24;
  style.r = style.g = style.b = 0x20;
  Screen screen;
  for (int i = 0; i < 3; ++i) {
    draw_text(rgb, kFirst[i], 30, 80 + i * 32, style);
    if (i > 0) screen.first += ' ';
    screen.first += kFirst[i];
  }
  for (int i = 0; i < 2; ++i) {
    draw_text(rgb, kSecond[i], 330, 270 + i * 32, style);
    if (i > 0) screen.second += ' ';
    screen.second += kSecond[i];
  }
  screen.image = {rgb.width, rgb.height, {}};
  screen.image.pixels.resize(rgb.pixels.size() / 3 * 4);
  for (std::size_t i = 0, o = 0; i < rgb.pixels.size(); i += 3, o += 4) {
    screen.image.pixels[o] = rgb.pixels[i];
    screen.image.pixels[o + 1] = rgb.pixels[i + 1];
    screen.image.pixels[o + 2] = rgb.pixels[i + 2];
    screen.image.pixels[o + 3] = 255;
  }
  return screen;
}

std::string without_blanks(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

using OcrServiceEndToEnd = pelu::testing::RealOcrAppTest;

TEST_F(OcrServiceEndToEnd, ScreenTranslationParagraphsAndColours) {
  const Screen screen = render_screen();
  auto lines = run_local_ocr_job(app->app(), screen.image);
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_GE(lines->size(), 5u);
  for (auto& segment : *lines) {
    segment.bg = sample_backdrop_color(screen.image, segment.bbox);
    segment.bbox.x += 100;  // the capture's origin on the screen
    segment.bbox.y += 50;
  }
  auto paragraphs = group_paragraphs(std::move(lines).value());
  ASSERT_EQ(paragraphs.size(), 2u);
  // The recognition model often drops the blanks of English text: compare without them.
  EXPECT_LT(char_error_rate(without_blanks(screen.first), without_blanks(paragraphs[0].text)), 0.05)
      << paragraphs[0].text;
  EXPECT_LT(char_error_rate(without_blanks(screen.second), without_blanks(paragraphs[1].text)), 0.05)
      << paragraphs[1].text;
  EXPECT_EQ(paragraphs[0].bg, "#ddeeff");
  EXPECT_EQ(paragraphs[1].bg, "#faf0c8");
  EXPECT_NEAR(paragraphs[0].bbox.x, 130, 8);
  EXPECT_NEAR(paragraphs[1].bbox.x, 430, 8);
  EXPECT_STREQ(paragraphs[0].source, "quillocr");

  const Json payload = Json::parse(screen_translate_segments_json(paragraphs));
  ASSERT_EQ(payload["segments"].size(), 2u);
  EXPECT_EQ(payload["segments"][1]["bg"], "#faf0c8");
  EXPECT_EQ(payload["segments"][0]["source"], "quillocr");
  EXPECT_TRUE(payload["segments"][0]["confidence"].is_number());
  EXPECT_EQ(payload["done"], true);

  // The same engine serves a second capture without a new build.
  auto engine = get_or_load_ocr_engine(app->app());
  ASSERT_TRUE(engine.ok());
  EXPECT_EQ(engine.value().use_count(), 2);  // the slot's and this one
}

TEST_F(OcrServiceEndToEnd, TesseractReadsTheSameScreen) {
  platform::linux_desktop::TesseractOcr tesseract(std::nullopt, std::vector<std::string>{"en-US"});
  auto languages = tesseract.recognizer_languages();
  ASSERT_TRUE(languages.ok());
  if (languages->empty()) GTEST_SKIP() << "no Tesseract English data";
  ASSERT_EQ(languages->size(), 1u);
  EXPECT_EQ(languages->front().value(), "en-US");

  const Screen screen = render_screen();
  // The screen is reduced to a 720-pixel limit and read back in capture pixels.
  auto bitmap = capture_to_software_bitmap(screen.image, 720);
  ASSERT_TRUE(bitmap.ok()) << bitmap.error();
  auto result = tesseract.recognize(bitmap->first);
  ASSERT_TRUE(result.ok()) << result.error();
  auto segments = read_windows_ocr_lines(result.value(), bitmap->second);
  ASSERT_TRUE(segments.ok()) << segments.error();
  ASSERT_GE(segments->size(), 5u);
  EXPECT_NEAR(segments->front().bbox.x, 30, 6);  // capture pixels, not bitmap pixels
  std::string all;
  for (const auto& s : *segments) {
    EXPECT_STREQ(s.source, "windows");
    EXPECT_FALSE(s.confidence.has_value());
    if (!all.empty()) all += ' ';
    all += s.text;
  }
  EXPECT_NE(all.find("quick brown fox"), std::string::npos) << all;
  EXPECT_NE(all.find("Settings saved"), std::string::npos) << all;
}

}  // namespace
}  // namespace pelu::ocr
