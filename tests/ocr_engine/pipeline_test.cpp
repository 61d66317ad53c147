#include "ocr_engine/pipeline.h"

#include <gtest/gtest.h>

#include "ocr_engine/support/images.h"

namespace ocr_engine {
namespace {

using testing::solid_image;

TEST(AssembleOcrItems, DropsBlankTextsAndLowScores) {
  const OcrQuad box{};
  struct Case {
    std::string text;
    float score;
    bool detection;
    bool kept;
  };
  const Case cases[] = {
      {"   ", 0.9f, true, false},
      {" ab ", 0.9f, true, true},
      {"\u3000", 0.9f, true, false},
      {"\u00a0", 0.9f, true, false},
      {"\u200b", 0.9f, true, true},  // zero-width space is not white space
      {"x", 0.5f, true, true},       // equal to text_score
      {"x", 0.49f, true, false},
      {"x", 0.1f, false, true},      // no score test without detection
      {"", 0.9f, false, false},
  };
  for (const Case& c : cases) {
    const auto items = assemble_ocr_items({box}, {{c.text, c.score}}, c.detection, 0.5f);
    ASSERT_EQ(items.size(), c.kept ? 1u : 0u) << "\"" << c.text << "\"";
    if (c.kept) {
      EXPECT_EQ(items[0].text, c.text);
    }
  }
  OcrQuad a{}, b{}, cq{};
  a[0].x = 1, b[0].x = 2, cq[0].x = 3;
  const auto items = assemble_ocr_items({a, b, cq}, {{"one", 0.9f}, {" ", 0.9f}, {"three", 0.9f}}, true, 0.5f);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].text, "three");
  EXPECT_EQ(items[1].box[0].x, 3);
  EXPECT_EQ(assemble_ocr_items({a, b, cq}, {{"one", 0.9f}, {"two", 0.9f}}, true, 0.5f).size(), 2u);
}

ModelRunner fixed_rec(float score) {
  return [score](const F32Array& in) -> OcrResult<F32Array> {
    F32Array out{{in.shape[0], 1, 3}, {}};
    for (size_t k = 0; k < in.shape[0]; ++k) out.data.insert(out.data.end(), {0.0f, score, 0.0f});
    return out;
  };
}

const std::vector<std::string> kLabels = {"blank", "z", " "};

TEST(RunPipeline, WholeImageWithoutDetection) {
  RecSettings rec;
  rec.labels = kLabels;
  PipelineStages stages;
  stages.rec = &rec;
  stages.rec_model = fixed_rec(0.1f);
  OcrCancelToken token;
  for (auto [w, h] : {std::pair{1u, 1u}, {100u, 40u}}) {
    const auto out = run_pipeline(stages, solid_image(w, h, 9, 9, 9), token);
    ASSERT_TRUE(out.ok()) << out.error().plain();
    ASSERT_EQ(out->items.size(), 1u);  // kept below text_score: no detection
    const OcrQuad& b = out->items[0].box;
    EXPECT_EQ(b[2].x, static_cast<float>(w - 1));
    EXPECT_EQ(b[2].y, static_cast<float>(h - 1));
    EXPECT_EQ(b[0].x, 0.0f);
    EXPECT_EQ(out->items[0].text, "z");
    EXPECT_EQ(out->timings.prepare_ms, 0.0);
    EXPECT_GE(out->timings.total_ms, out->timings.rec_inference_ms);
  }
}

TEST(RunPipeline, DetectionWithoutRecognitionAndRefusals) {
  DetectSettings det;
  const ModelRunner one_box = [](const F32Array& in) -> OcrResult<F32Array> {
    const size_t h = in.shape[2], w = in.shape[3];
    F32Array out{{1, 1, h, w}, std::vector<float>(h * w, 0.0f)};
    for (size_t y = h / 4; y < h / 2; ++y)
      for (size_t x = w / 4; x < w / 2; ++x) out.data[y * w + x] = 0.9f;
    return out;
  };
  PipelineStages stages;
  stages.det = &det;
  stages.det_model = one_box;
  OcrCancelToken token;
  const auto out = run_pipeline(stages, solid_image(200, 100, 255, 255, 255), token);
  ASSERT_TRUE(out.ok()) << out.error().plain();
  ASSERT_EQ(out->items.size(), 1u);
  EXPECT_EQ(out->items[0].text, "");
  EXPECT_EQ(out->items[0].score, 0.0f);
  EXPECT_EQ(out->timings.rec_inference_ms, 0.0);
  EXPECT_EQ(out->timings.assemble_ms, 0.0);

  const std::string empty = "invalid image: width and height must be greater than 0";
  EXPECT_EQ(run_pipeline(stages, RgbImage{0, 10, {}}, token).error().plain(), empty);
  EXPECT_EQ(run_pipeline(stages, RgbImage{10, 0, {}}, token).error().plain(), empty);
  EXPECT_EQ(run_pipeline(stages, RgbImage{4, 2, std::vector<uint8_t>(23)}, token).error().plain(),
            "invalid image: pixel buffer holds 23 bytes, expected 24 for 4 x 2 RGB");
  token.cancel();
  EXPECT_TRUE(run_pipeline(stages, RgbImage{0, 10, {}}, token).error().is_cancelled());
}

TEST(RunPipeline, NoBoxesMeansNoItems) {
  DetectSettings det;
  RecSettings rec;
  rec.labels = kLabels;
  ClsSettings cls;
  int model_runs = 0;
  const ModelRunner blank = [&](const F32Array& in) -> OcrResult<F32Array> {
    ++model_runs;
    return F32Array{{1, 1, in.shape[2], in.shape[3]}, std::vector<float>(in.shape[2] * in.shape[3], 0.0f)};
  };
  PipelineStages stages{0.5f, &det, blank, &cls, blank, &rec, blank};
  OcrCancelToken token;
  const auto out = run_pipeline(stages, solid_image(64, 64, 0, 0, 0), token);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->items.empty());
  EXPECT_EQ(model_runs, 1);
  EXPECT_GT(out->timings.total_ms, 0.0);
}

// A probability map holding one square region of `probability`.
ModelRunner box_of(float probability) {
  return [probability](const F32Array& in) -> OcrResult<F32Array> {
    const size_t h = in.shape[2], w = in.shape[3];
    F32Array out{{1, 1, h, w}, std::vector<float>(h * w, 0.0f)};
    for (size_t y = h / 4; y < h / 2; ++y)
      for (size_t x = w / 4; x < w / 2; ++x) out.data[y * w + x] = probability;
    return out;
  };
}

// The capture roads' box rule: a box scored under the box threshold but not
// under the floor is read, and its line stays only when it was read surely;
// a box above the threshold keeps the ordinary text score rule.
TEST(RunPipeline, LoneGlyphBoxesStayWhenReadSurely) {
  struct Case {
    float box_probability, read_score;
    bool lone_glyphs, kept;
  };
  const Case cases[] = {
      {0.4f, 0.95f, false, false},                             // the configured rule drops the box
      {0.4f, 0.95f, true, true},   {0.4f, 0.7f, true, false},  // read, but not surely enough
      {0.2f, 0.95f, true, false},                              // under the floor: no box
      {0.9f, 0.7f, true, true},                                // an ordinary box: the text score rule
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.box_probability << " " << c.read_score << " " << c.lone_glyphs);
    DetectSettings det;
    det.keep_lone_glyphs = c.lone_glyphs;
    RecSettings rec;
    rec.labels = kLabels;
    PipelineStages stages{0.5f, &det, box_of(c.box_probability), nullptr, {}, &rec, fixed_rec(c.read_score)};
    OcrCancelToken token;
    const auto out = run_pipeline(stages, solid_image(200, 100, 255, 255, 255), token);
    ASSERT_TRUE(out.ok()) << out.error().plain();
    EXPECT_EQ(out->items.size(), c.kept ? 1u : 0u);
  }
}

// Under the box threshold a box stays when it is read surely and as a screen
// glyph; an ideograph or a shape read alone is an icon, unless the ideograph
// is read as surely as a label drawn as one. Over the threshold the reading
// stays whatever it is.
TEST(RunPipeline, LoneGlyphBoxesStayWhenTheyReadAsScreenGlyphs) {
  struct Case {
    const char* label;
    float box_probability;
    bool kept;
    float read_score = 0.95f;
  };
  const Case cases[] = {
      {"+", 0.4f, true},       {"8", 0.4f, true},       {"%", 0.4f, true},
      {"\u4e09", 0.4f, false}, {"\u53e3", 0.4f, false}, {"\u25a1", 0.4f, false},
      {"\u4e09", 0.9f, true},  // a box the detector is sure of is left as it reads
      {"\u4e2d", 0.4f, true, 0.99f},  // a one-ideograph label
      {"\u25a1", 0.4f, false, 0.99f},  // a shape however surely read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.label << " " << c.box_probability << " " << c.read_score);
    DetectSettings det;
    det.keep_lone_glyphs = true;
    const std::vector<std::string> labels = {"blank", c.label, " "};
    RecSettings rec;
    rec.labels = labels;
    PipelineStages stages{0.5f, &det, box_of(c.box_probability), nullptr, {}, &rec, fixed_rec(c.read_score)};
    OcrCancelToken token;
    const auto out = run_pipeline(stages, solid_image(200, 100, 255, 255, 255), token);
    ASSERT_TRUE(out.ok()) << out.error().plain();
    ASSERT_EQ(out->items.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(out->items[0].text, c.label);
    }
  }
}

// The classifier finds a short line upside down that is not ("Ctrl+T" in a
// menu's hint column): the capture roads read the crop it turned as it came
// too and keep the surer reading; the configured road keeps the turn.
TEST(RunPipeline, CaptureRoadsKeepTheSurerReadingOfATurnedCrop) {
  const ModelRunner upside_down = [](const F32Array& in) -> OcrResult<F32Array> {
    F32Array out{{in.shape[0], 2}, {}};
    for (size_t k = 0; k < in.shape[0]; ++k) out.data.insert(out.data.end(), {0.01f, 0.99f});
    return out;
  };
  // The image darkens to the left; the recognizer is sure of a crop that
  // does so too and reads a turned one unsurely.
  const ModelRunner reads_upright = [](const F32Array& in) -> OcrResult<F32Array> {
    const size_t plane = in.shape[2] * in.shape[3], row = in.shape[2] / 2 * in.shape[3];
    F32Array out{{in.shape[0], 1, 3}, {}};
    for (size_t k = 0; k < in.shape[0]; ++k) {
      const float* first = in.data.data() + k * 3 * plane + row;
      out.data.insert(out.data.end(), {0.0f, first[0] < first[2] ? 0.95f : 0.3f, 0.0f});
    }
    return out;
  };
  RgbImage image = solid_image(400, 100, 0, 0, 0);  // a box twice as wide as high
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<uint8_t>(i / 3 % image.width / 2);
  }
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "capture road" : "configured road");
    DetectSettings det;
    det.keep_lone_glyphs = capture;
    ClsSettings cls;
    RecSettings rec;
    rec.labels = kLabels;
    PipelineStages stages{0.5f, &det, box_of(0.9f), &cls, upside_down, &rec, reads_upright};
    OcrCancelToken token;
    const auto out = run_pipeline(stages, image, token);
    ASSERT_TRUE(out.ok()) << out.error().plain();
    ASSERT_EQ(out->items.size(), capture ? 1u : 0u);
    if (capture) {
      EXPECT_EQ(out->items[0].text, "z");
      EXPECT_FLOAT_EQ(out->items[0].score, 0.95f);
    }
  }
}

}  // namespace
}  // namespace ocr_engine
