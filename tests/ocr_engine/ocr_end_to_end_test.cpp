// The whole run on the real PP-OCRv4 models, on images rendered here.
#include <gtest/gtest.h>

#include <algorithm>

#include "ocr_engine/ocr.h"
#include "ocr_engine/support/images.h"
#include "ocr_engine/support/real_engine_test.h"
#include "ocr_engine/support/render.h"
#include "ocr_engine/test_support.h"

namespace ocr_engine {
namespace {

using testing::char_error_rate;
using testing::draw_text;
using testing::InkBox;
using testing::solid_image;
using testing::TextStyle;

std::string without_spaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// The item whose box centre lies inside `ink`, grown by a few pixels.
const OcrTextItem* item_over(const OcrOutput& out, const InkBox& ink) {
  for (const OcrTextItem& item : out.items) {
    float cx = 0, cy = 0;
    for (const OcrPoint& p : item.box) cx += p.x / 4, cy += p.y / 4;
    if (cx >= ink.x0 - 4 && cx <= ink.x1 + 4 && cy >= ink.y0 - 4 && cy <= ink.y1 + 4) return &item;
  }
  return nullptr;
}

using RealOcr = testing::RealEngineTest;

// Known text at known places, the last line upside down: every line comes
// back, each box over its ink, at a character error rate of at most 10 %
// (spaces aside, which the models may drop or add).
TEST_F(RealOcr, ReadsRenderedLinesAndTurnsTheUpsideDownOne) {
  struct Line {
    std::string text;
    int x, baseline, size;
    bool upside_down;
  };
  const Line lines[] = {
      {"The quick brown fox jumps", 40, 70, 34, false},
      {"Invoice 2026-12-15 total 438.90", 60, 160, 30, false},
      {"Settings and history", 380, 240, 28, false},
      {"Hello from upside down", 60, 340, 34, true},
  };
  RgbImage img = solid_image(900, 400, 255, 255, 255);
  std::vector<InkBox> inks;
  for (const Line& l : lines) inks.push_back(draw_text(img, l.text, l.x, l.baseline, {l.size, 0, 0, 0, l.upside_down}));

  OcrCancelToken token;
  const auto out = run_ocr(*engine_, img, token);
  ASSERT_TRUE(out.ok()) << out.error().alternate();
  EXPECT_EQ(out->items.size(), std::size(lines));
  for (size_t i = 0; i < std::size(lines); ++i) {
    const OcrTextItem* item = item_over(*out, inks[i]);
    ASSERT_NE(item, nullptr) << "no box over line " << i << " \"" << lines[i].text << "\"";
    const double cer = char_error_rate(without_spaces(lines[i].text), without_spaces(item->text));
    EXPECT_LE(cer, 0.10) << "line " << i << " read as \"" << item->text << "\"";
    EXPECT_GE(item->score, 0.5f);
    for (const OcrPoint& p : item->box) {
      EXPECT_GE(p.x, inks[i].x0 - 25.0f);
      EXPECT_LE(p.x, inks[i].x1 + 25.0f);
      EXPECT_GE(p.y, inks[i].y0 - 25.0f);
      EXPECT_LE(p.y, inks[i].y1 + 25.0f);
    }
  }
  // Items come in reading order: top to bottom here.
  for (size_t i = 1; i < out->items.size(); ++i) EXPECT_LE(out->items[i - 1].box[0].y, out->items[i].box[0].y);

  const StageTimings& t = out->timings;
  EXPECT_GT(t.det_inference_ms, 0);
  EXPECT_GT(t.cls_inference_ms, 0);
  EXPECT_GT(t.rec_inference_ms, 0);
  const double parts = t.prepare_ms + t.det_preprocess_ms + t.det_inference_ms + t.det_postprocess_ms + t.crop_ms +
                       t.cls_preprocess_ms + t.cls_inference_ms + t.cls_postprocess_ms + t.rec_preprocess_ms +
                       t.rec_inference_ms + t.rec_postprocess_ms + t.assemble_ms;
  EXPECT_GE(t.total_ms, parts);
}

TEST_F(RealOcr, ThinSnipAndCancelledRun) {
  // A one-row strip is refused with a clear error instead of a huge tensor.
  OcrCancelToken token;
  const auto thin = run_ocr(*engine_, solid_image(1920, 1, 255, 255, 255), token);
  ASSERT_FALSE(thin.ok());
  EXPECT_NE(thin.error().plain().find("image too large for detection"), std::string::npos);

  RgbImage img = solid_image(300, 60, 255, 255, 255);
  draw_text(img, "cancel me", 10, 40);
  token.cancel();
  const auto cancelled = run_ocr(*engine_, img, token);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

}  // namespace
}  // namespace ocr_engine
