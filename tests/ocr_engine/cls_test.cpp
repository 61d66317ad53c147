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
