#include "ocr_engine/cls.h"

#include <gtest/gtest.h>

#include <limits>

#include "ocr_engine/support/images.h"

namespace ocr_engine {
namespace {

using testing::pixel;
using testing::solid_image;

TEST(ClsTargetWidth, RatioTimesHeightLimitedToTheTensor) {
  struct Case {
    uint32_t w, h;
    uint64_t want;
  };
  const Case cases[] = {{100, 20, 192}, {30, 60, 24}, {10, 0, 192}, {0, 10, 1}, {1, 48, 1}, {97, 48, 97}};
  for (const Case& c : cases) EXPECT_EQ(cls_target_width(c.w, c.h, 48, 192), c.want) << c.w << "x" << c.h;
}

TEST(ClsWindows, WholeCropUntilItWouldBeSqueezedThenEvenlySpreadWindows) {
  struct Case {
    uint32_t w, h;
    size_t max_windows;
    std::vector<std::pair<uint32_t, uint32_t>> want;  // x0, width
  };
  const Case cases[] = {
      {30, 60, 3, {{0, 30}}},
      {192, 48, 3, {{0, 192}}},                // fills the input exactly
      {193, 48, 3, {{0, 192}, {1, 192}}},       // one column too wide: two windows cover it
      {100, 20, 3, {{0, 80}, {20, 80}}},        // two 80 x 20 parts, each shown as 192 x 48
      {300, 20, 3, {{0, 80}, {110, 80}, {220, 80}}},
      {100, 20, 1, {{0, 80}}},
      {100, 20, 0, {{0, 80}}},
      {870, 20, 3, {{0, 80}, {395, 80}, {790, 80}}},
      {10, 0, 3, {{0, 4}, {3, 4}, {6, 4}}},     // a zero height counts as 1
      {0, 10, 3, {{0, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const ClsWindow& w : cls_windows(c.w, c.h, 48, 192, c.max_windows)) got.emplace_back(w.x0, w.width);
    EXPECT_EQ(got, c.want) << c.w << "x" << c.h << " max " << c.max_windows;
  }
}

TEST(WriteClsInput, BgrPlanesLeftAlignedWithZeroPadding) {
  std::vector<float> t(3 * 48 * 192, 7.0f);
  write_cls_input(solid_image(30, 60, 255, 0, 0), 48, 192, t.data());
  const size_t plane = 48 * 192;
  EXPECT_EQ(t[0], -1.0f);          // blue
  EXPECT_EQ(t[2 * plane], 1.0f);   // red
  EXPECT_EQ(t[23], -1.0f);         // last written column
  EXPECT_EQ(t[24], 7.0f);          // padding is left to the zero-filled batch
}

TEST(PickDirection, TotalOrderLastMaximumAndLabels) {
  const std::vector<std::string> labels = {"0", "180"};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> row;
    std::string label;
    bool turns;
  };
  const Case cases[] = {
      {{0.05f, 0.95f}, "180", true},
      {{0.1f, 0.9f}, "180", false},  // equal to the threshold
      {{0.5f, 0.5f}, "180", false},  // later column wins the tie
      {{0.2f, nan}, "180", false},   // NaN wins, and never turns
      {{0.1f, 0.2f, 0.7f}, "2", false},
      {{}, "0", false},
  };
  for (const Case& c : cases) {
    const DirectionResult r = pick_direction(c.row.data(), c.row.size(), labels);
    EXPECT_EQ(r.label, c.label);
    EXPECT_EQ(is_upside_down(r, 0.9f), c.turns) << r.label << " " << r.score;
  }
  for (const char* label : {"1800", "-180"}) EXPECT_TRUE(is_upside_down({label, 0.95f}, 0.9f));
  for (const char* label : {"18", "0"}) EXPECT_FALSE(is_upside_down({label, 0.95f}, 0.9f));
}

TEST(ClassifyTextDirection, BatchesAndTurnsUpsideDownCrops) {
  std::vector<TextCrop> crops;
  for (int i = 0; i < 7; ++i) crops.push_back(RgbImage{2, 1, {uint8_t(i), 0, 0, uint8_t(100 + i), 0, 0}});
  std::vector<std::vector<size_t>> shapes;
  const ModelRunner model = [&](const F32Array& in) -> OcrResult<F32Array> {
    shapes.push_back(in.shape);
    F32Array out{{in.shape[0], 2}, {}};
    for (size_t i = 0; i < in.shape[0]; ++i) {
      const bool flip = shapes.size() == 1 && i == 2;  // crop 2 is upside down
      out.data.push_back(flip ? 0.05f : 0.95f);
      out.data.push_back(flip ? 0.95f : 0.05f);
    }
    return out;
  };
  OcrCancelToken token;
  const auto timings = classify_text_direction(ClsSettings{}, model, crops, token);
  ASSERT_TRUE(timings.ok());
  EXPECT_EQ(shapes, (std::vector<std::vector<size_t>>{{6, 3, 48, 192}, {1, 3, 48, 192}}));
  EXPECT_EQ(crops[2].pixels[0], 102);
  EXPECT_EQ(crops[2].pixels[3], 2);
  EXPECT_EQ(crops[3].pixels[0], 3);
}

// One output row per window; a model row says upside down when it is [0.05, 0.95].
F32Array rows_of(const std::vector<bool>& upside_down) {
  F32Array out{{upside_down.size(), 2}, {}};
  for (bool u : upside_down) out.data.insert(out.data.end(), {u ? 0.05f : 0.95f, u ? 0.95f : 0.05f});
  return out;
}

// A 100 x 20 crop is no longer squeezed whole into 192 x 48: it shows as two
// unsqueezed 80 x 20 windows, each filling the input's width, and turns only
// when their mean says "180" above the threshold.
TEST(ClassifyTextDirection, WideCropIsShownAsWindowsThatVote) {
  struct Case {
    std::vector<bool> windows;
    bool turned;
  };
  const Case cases[] = {{{true, true}, true}, {{true, false}, false}, {{false, false}, false}};
  for (const Case& c : cases) {
    RgbImage wide = solid_image(100, 20, 0, 0, 0);
    wide.pixels[0] = 200;  // top-left pixel marks the turn
    std::vector<TextCrop> crops = {wide, solid_image(30, 60, 9, 9, 9)};
    std::vector<size_t> shape;
    std::vector<float> tensor;
    const ModelRunner model = [&](const F32Array& in) -> OcrResult<F32Array> {
      shape = in.shape, tensor = in.data;
      std::vector<bool> rows = c.windows;
      rows.push_back(true);  // the short crop, shown whole
      return rows_of(rows);
    };
    OcrCancelToken token;
    ASSERT_TRUE(classify_text_direction(ClsSettings{}, model, crops, token).ok());
    EXPECT_EQ(shape, (std::vector<size_t>{3, 3, 48, 192}));
    const size_t element = 3 * 48 * 192;
    for (size_t e = 0; e < 2; ++e) EXPECT_NE(tensor[e * element + 191], 0.0f) << "window " << e << " fills the width";
    EXPECT_EQ(tensor[2 * element + 24], 0.0f);  // the short crop stays left-aligned with padding
    EXPECT_EQ(crops[0].pixels[0] == 200, !c.turned);
    EXPECT_EQ(crops[1].pixels[0], 9);  // a uniform crop looks the same turned
  }
}

// Each batch's rows belong to that batch's crops: rows past them are ignored
// and too few rows leave only that batch's last crops untouched, so nothing
// shifts onto the crops of the next batch.
TEST(ClassifyTextDirection, RowsAreBoundToTheirBatch) {
  struct Case {
    std::vector<bool> first_batch;  // rows the model gives for crops 0..5
    bool second_batch;              // the row for crop 6
    std::vector<bool> turned;       // of crops 0..6
  };
  const Case cases[] = {
      {{false, false, false, false, false, false, true}, false, {false, false, false, false, false, false, false}},
      {{true, false, false, false, true}, true, {true, false, false, false, true, false, true}},
  };
  for (const Case& c : cases) {
    std::vector<TextCrop> crops;
    for (int i = 0; i < 7; ++i) crops.push_back(RgbImage{2, 1, {uint8_t(i), 0, 0, uint8_t(100 + i), 0, 0}});
    int run = 0;
    const ModelRunner model = [&](const F32Array&) -> OcrResult<F32Array> {
      return ++run == 1 ? rows_of(c.first_batch) : rows_of({c.second_batch});
    };
    OcrCancelToken token;
    ASSERT_TRUE(classify_text_direction(ClsSettings{}, model, crops, token).ok());
    for (int i = 0; i < 7; ++i) EXPECT_EQ(crops[i].pixels[0] == 100 + i, c.turned[i]) << "crop " << i;
  }
}

TEST(ClassifyTextDirection, EmptyListCancellationAndBadOutputs) {
  OcrCancelToken token;
  std::vector<TextCrop> none;
  ClsSettings wrong;
  wrong.image_shape = {1, 48, 192};
  int runs = 0;
  const ModelRunner counting = [&](const F32Array&) -> OcrResult<F32Array> {
    ++runs;
    return F32Array{{1, 3, 1}, std::vector<float>(3)};
  };
  EXPECT_TRUE(classify_text_direction(wrong, counting, none, token).ok());
  EXPECT_EQ(runs, 0);

  std::vector<TextCrop> one = {solid_image(4, 4, 1, 2, 3)};
  EXPECT_EQ(classify_text_direction(wrong, counting, one, token).error().plain(),
            "only 3-channel classification input is supported");
  EXPECT_EQ(classify_text_direction(ClsSettings{}, counting, one, token).error().kind(), OcrError::Kind::Shape);
  token.cancel();
  EXPECT_TRUE(classify_text_direction(ClsSettings{}, counting, one, token).error().is_cancelled());
}

}  // namespace
}  // namespace ocr_engine
