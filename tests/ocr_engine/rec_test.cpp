#include "ocr_engine/rec.h"

#include <gtest/gtest.h>

#include <limits>

#include "ocr_engine/support/images.h"

namespace ocr_engine {
namespace {

using testing::solid_image;

const std::vector<std::string> kRecLabels = {"blank", "a", "b", " "};

// Rows whose largest value sits at the given class, with value `v`.
std::vector<float> steps_at(const std::vector<size_t>& classes, size_t k, float v = 0.9f) {
  std::vector<float> rows(classes.size() * k, 0.01f);
  for (size_t t = 0; t < classes.size(); ++t) rows[t * k + classes[t]] = v + 0.01f * static_cast<float>(t);
  return rows;
}

TEST(CtcGreedyDecode, CollapsesRepeatsAndSkipsBlanks) {
  // Steps 1, 1, 0, 1, 2, 5, 2 over six classes with four labels: aabb.
  const auto rows = steps_at({1, 1, 0, 1, 2, 5, 2}, 6);
  const RecognitionResult r = ctc_greedy_decode(rows.data(), 7, 6, kRecLabels);
  EXPECT_EQ(r.text, "aabb");
  EXPECT_FLOAT_EQ(r.score, (0.90f + 0.93f + 0.94f + 0.96f) / 4);

  const auto blanks = steps_at({0, 0, 0}, 4);
  const RecognitionResult empty = ctc_greedy_decode(blanks.data(), 3, 4, kRecLabels);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.score, 0.0f);
  EXPECT_EQ(ctc_greedy_decode(nullptr, 0, 4, kRecLabels).text, "");

  const float tie[] = {0.1f, 0.4f, 0.4f, 0.1f};  // equal maxima: the later class
  EXPECT_EQ(ctc_greedy_decode(tie, 1, 4, kRecLabels).text, "b");
  // The order is IEEE's total order: +0 above -0, a NaN above every number.
  const float zeros[] = {-1.0f, 0.0f, -0.0f, -2.0f};
  EXPECT_EQ(ctc_greedy_decode(zeros, 1, 4, kRecLabels).text, "a");
  const float nan[] = {0.9f, std::numeric_limits<float>::quiet_NaN(), 0.95f, 0.1f};
  EXPECT_EQ(ctc_greedy_decode(nan, 1, 4, kRecLabels).text, "a");

  const std::vector<std::string> with_empty = {"blank", "", "x", " "};
  const auto rows2 = steps_at({1, 2}, 4, 0.5f);
  const RecognitionResult r2 = ctc_greedy_decode(rows2.data(), 2, 4, with_empty);
  EXPECT_EQ(r2.text, "x");
  EXPECT_FLOAT_EQ(r2.score, (0.5f + 0.51f) / 2);  // the empty label still counts
}

TEST(ResizeCropBilinear, HalfPixelCentresAndRounding) {
  const RgbImage two{2, 1, {127, 0, 10, 128, 255, 10}};
  const RgbImage one = resize_crop_bilinear(two, 1, 1);
  EXPECT_EQ(one.pixels, (std::vector<uint8_t>{128, 128, 10}));  // 127.5 rounds up
  const RgbImage column{1, 2, {10, 20, 30, 40, 50, 60}};
  const RgbImage wide = resize_crop_bilinear(column, 5, 2);
  for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(testing::pixel(wide, x, 1)[0], 40);
  const RgbImage crop = solid_image(100, 30, 9, 8, 7);
  const RgbImage big = resize_crop_bilinear(crop, 160, 48);
  EXPECT_EQ(big.pixels, solid_image(160, 48, 9, 8, 7).pixels);
}

TEST(RecBatchWidth, AtLeastTheConfiguredWidthWithoutUpperBound) {
  EXPECT_EQ(rec_batch_width({100.0f / 30.0f}, 48, 320), 320u);
  EXPECT_EQ(rec_batch_width({100.0f}, 48, 320), 4800u);
  EXPECT_EQ(rec_batch_width({1000.0f / 141.0f}, 48, 320), 340u);
}

struct FakeRec {
  std::vector<std::vector<size_t>> shapes;
  std::vector<F32Array> inputs;
  size_t rows_less = 0, rows_more = 0;
  ModelRunner runner() {
    return [this](const F32Array& in) -> OcrResult<F32Array> {
      shapes.push_back(in.shape);
      inputs.push_back(in);
      const size_t m = in.shape[0] - rows_less + rows_more;
      F32Array out{{m, 1, 4}, {}};
      // Each crop reads as "a" repeated by the red byte of its first pixel.
      for (size_t k = 0; k < m; ++k) {
        for (size_t c = 0; c < 4; ++c) out.data.push_back(c == (k % 2 ? 2u : 1u) ? 0.9f : 0.0f);
      }
      return out;
    };
  }
};

TEST(RecognizeText, BatchesInRatioOrderResultsInCropOrder) {
  std::vector<TextCrop> crops;
  for (int i = 0; i < 13; ++i) crops.push_back(solid_image(static_cast<uint32_t>(10 + (12 - i) * 40), 30, 255, 0, 0));
  RecSettings s;
  s.labels = kRecLabels;
  FakeRec fake;
  OcrCancelToken token;
  const auto out = recognize_text(s, fake.runner(), crops, token);
  ASSERT_TRUE(out.ok()) << out.error().plain();
  ASSERT_EQ(fake.shapes.size(), 3u);
  EXPECT_EQ(fake.shapes[0][0], 6u);
  EXPECT_EQ(fake.shapes[2][0], 1u);
  EXPECT_EQ(fake.shapes[0][3], 336u);  // 210 x 30 is the widest of the first six
  EXPECT_EQ(fake.shapes[2][3], rec_batch_width({490.0f / 30.0f}, 48, 320));  // the widest crop alone
  ASSERT_EQ(out->results.size(), 13u);
  // Crop 12 is the narrowest, first in ratio order: row 0 of batch 0 ("a").
  EXPECT_EQ(out->results[12].text, "a");
  EXPECT_EQ(out->results[11].text, "b");
  EXPECT_EQ(out->results[0].text, "a");  // alone in the last batch

  // Channel 0 holds blue: a pure red crop gives -1 there and 1 in channel 2;
  // columns past the crop's width stay 0.
  const F32Array& first = fake.inputs[0];
  const size_t plane = first.shape[2] * first.shape[3];
  EXPECT_EQ(first.data[0], -1.0f);
  EXPECT_EQ(first.data[2 * plane], 1.0f);
  EXPECT_EQ(first.data[first.shape[3] - 1], 0.0f);
}

TEST(RecognizeText, RowCountMismatchesAndCancellation) {
  std::vector<TextCrop> crops = {solid_image(40, 20, 1, 1, 1), solid_image(60, 20, 1, 1, 1)};
  RecSettings s;
  s.labels = kRecLabels;
  OcrCancelToken token;
  FakeRec fewer;
  fewer.rows_less = 1;
  EXPECT_EQ(recognize_text(s, fewer.runner(), crops, token).error().plain(), "recognition result missing for crop 1");
  FakeRec more;
  more.rows_more = 1;
  EXPECT_EQ(recognize_text(s, more.runner(), crops, token).error().plain(),
            "recognition output has 3 rows for a batch of 2 crops");
  RecSettings two_channels = s;
  two_channels.image_shape = {2, 48, 320};
  FakeRec fake;
  EXPECT_EQ(recognize_text(two_channels, fake.runner(), crops, token).error().plain(),
            "only 3-channel recognition input is supported");
  const auto none = recognize_text(s, fake.runner(), {}, token);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->results.empty());
  token.cancel();
  EXPECT_TRUE(recognize_text(s, fake.runner(), {}, token).error().is_cancelled());
}

}  // namespace
}  // namespace ocr_engine
