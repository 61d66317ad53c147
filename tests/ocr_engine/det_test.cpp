/*
 * Checks text detection from size planning and tensor building to finished boxes and crops. Small
 * fake models return probability maps with known content, so the expected boxes can be worked out
 * by hand. Coordinates move between two spaces: rectangles are given in model-input pixels, while
 * boxes come back in source pixels after scaling and removal of any padding or frame. Failures,
 * empty maps and cancellation are covered as well. A token stays cancelled once set, so tests that
 * share one cancel it only after their other calls.
 */
#include "ocr_engine/det.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "ocr_engine/support/images.h"

namespace ocr_engine {
namespace {

using testing::solid_image;

TEST(RoundSide32, NearestMultipleOfThirtyTwoAtLeast32) {
  const std::pair<float, uint32_t> cases[] = {{0.0f, 32},  {-5.0f, 32},  {8.19f, 32},      {47.9f, 32},
                                              {48.0f, 64}, {1080, 1088}, {2457.6f, 2464}, {std::nanf(""), 32},
                                              {1e12f, 32}};
  for (auto [v, want] : cases) EXPECT_EQ(round_side_32(v), want) << v;
}

TEST(PlanDetection, SizesOfTheBuiltInConfiguration) {
  // Sizes run through three stages: the prepared image, the same image with pad rows added above
  // and below, and the model input. For 1000 x 20, the short side is raised to 30, giving 1500 x
  // 30, rounded to 1504 x 32. That is wider than 8:1, so 1504 / 8 - 32 / 2 = 172 rows are added on
  // both sides, making 376. Scaling 376 up to 736 turns 1504 into 2944.
  struct Case {
    uint32_t w, h;
    DetectionPlan want;
    // With 0 the shorter side is raised to at least 736; with 1 the longer side is held to at most
    // 736, which is why 640 x 480 stays as it is.
    uint8_t limit_type = 0;
    // Images wider than this ratio get padding rows, and -1 turns the padding off: 401 x 31 then
    // keeps its height and needs a model width of 9536 instead of 2976.
    float ratio = 8.0f;
  };
  const Case cases[] = {
      {1920, 1080, {1920, 1080, 0, 1920, 1080, 1920, 1088}},
      {1000, 20, {1504, 32, 172, 1504, 376, 2944, 736}},
      {5000, 3000, {4096, 2464, 0, 4096, 2464, 4096, 2464}},
      {10000, 20, {4096, 32, 496, 4096, 1024, 4096, 1024}},
      {100, 1000, {100, 1000, 0, 100, 1000, 736, 7360}},
      {10, 10, {32, 32, 0, 32, 32, 736, 736}},
      {200, 30, {200, 30, 15, 200, 60, 2464, 736}},
      {401, 31, {401, 31, 34, 401, 99, 2976, 736}},
      {1920, 1080, {1920, 1080, 0, 1920, 1080, 736, 416}, 1},
      {640, 480, {640, 480, 0, 640, 480, 640, 480}, 1},
      {401, 31, {401, 31, 0, 401, 31, 9536, 736}, 0, -1.0f},
  };
  for (const Case& c : cases) {
    DetectSettings s;
    s.limit_type = c.limit_type;
    s.width_height_ratio = c.ratio;
    const auto plan = plan_detection(c.w, c.h, s);
    ASSERT_TRUE(plan.ok()) << c.w << "x" << c.h;
    const DetectionPlan& p = plan.value();
    EXPECT_EQ(p.prepared_w, c.want.prepared_w) << c.w << "x" << c.h;
    EXPECT_EQ(p.prepared_h, c.want.prepared_h) << c.w << "x" << c.h;
    EXPECT_EQ(p.pad, c.want.pad) << c.w << "x" << c.h;
    EXPECT_EQ(p.input_h, c.want.input_h) << c.w << "x" << c.h;
    EXPECT_EQ(p.model_w, c.want.model_w) << c.w << "x" << c.h;
    EXPECT_EQ(p.model_h, c.want.model_h) << c.w << "x" << c.h;
  }
}

TEST(PlanDetection, RefusesInputsThatWouldExhaustMemory) {
  // A 1920 x 1 strip is raised to 57600 x 32 and letterboxed to 57600 x 14400.
  const auto plan = plan_detection(1920, 1, DetectSettings{});
  // The limit is applied to the planned size, not the source size: 1920 x 1 is tiny, but 57600 *
  // 14400 is over 829 million pixels.
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().plain(), "image too large for detection: 57600 x 14400 pixels exceed the limit of 67108864 pixels");
  DetectSettings bad;
  // The planner tests the ratio itself, so it does not depend on the configuration having been
  // validated beforehand.
  bad.width_height_ratio = 0.0f;
  EXPECT_EQ(plan_detection(200, 30, bad).error().plain(), "width_height_ratio must be positive or -1");
}

// Values are stored plane by plane. With two pixels per plane, indices 0, 2 and 4 are the first
// pixel's red, green and blue: 255 becomes 1, 0 becomes -1 and 128 lands just above 0. The
// comparisons are exact, so reordering the float arithmetic can break them.
TEST(DetectionTensor, NormalisesRgbPlanes) {
  const RgbImage img = solid_image(2, 1, 255, 0, 128);
  OcrCancelToken token;
  const auto t = detection_tensor(img, DetectSettings{}, token);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->shape, (std::vector<size_t>{1, 3, 1, 2}));
  EXPECT_EQ(t->data[0], 1.0f);
  EXPECT_EQ(t->data[2], -1.0f);
  EXPECT_EQ(t->data[4], (128.0f / 255.0f - 0.5f) / 0.5f);
  token.cancel();
  EXPECT_TRUE(detection_tensor(img, DetectSettings{}, token).error().is_cancelled());
}

// A detection model that answers with a map of the input's size holding one
// rectangle of text, given in model-input pixels.
ModelRunner fake_detector(size_t x0, size_t y0, size_t x1, size_t y1, std::vector<size_t> shape = {}) {
  // Captures by copy, because the returned runner outlives the arguments. The end coordinates x1
  // and y1 are exclusive.
  return [=](const F32Array& input) -> OcrResult<F32Array> {
    const size_t h = input.shape[2], w = input.shape[3];
    // A given shape replaces the input-sized one and yields zeros only, which lets tests return a
    // wrong rank or an empty map. Any zero dimension makes the product below 0 and leaves the data
    // empty.
    F32Array out{shape.empty() ? std::vector<size_t>{1, 1, h, w} : shape, {}};
    size_t n = 1;
    for (size_t d : out.shape) n *= d;
    out.data.assign(n, 0.0f);
    if (shape.empty())
      for (size_t y = y0; y < y1; ++y)
        for (size_t x = x0; x < x1; ++x) out.data[y * w + x] = 0.9f;
    return out;
  };
}

TEST(DetectText, OneRegionGivesOneBoxInSourcePixels) {
  // 400 x 100 source: kept as is, model input 2944 x 736 (r = 7.36).
  const RgbImage img = solid_image(400, 100, 255, 255, 255);
  OcrCancelToken token;
  const auto result = detect_text(DetectSettings{}, fake_detector(736, 184, 1472, 368), img, true, token);
  ASSERT_TRUE(result.ok()) << result.error().plain();
  ASSERT_EQ(result->boxes.size(), 1u);
  ASSERT_EQ(result->crops.size(), 1u);
  const TextBox& b = result->boxes[0];
  // Map (736..1473, 184..369) after dilation is source (100..200, 25..50),
  // grown by the unclip distance: 737 * 185 * 1.6 / 1844 map pixels.
  const float d = 737.0f * 185.0f * 1.6f / 1844.0f / 7.36f;
  // The distance comes to about 16 source pixels, so the box runs from roughly (84, 9) to (216,
  // 66) and stays clear of the image edges, where clamping would hide a wrong value.
  EXPECT_NEAR(b[0].x, 100 - d, 1.5);
  EXPECT_NEAR(b[0].y, 25 - d, 1.5);
  EXPECT_NEAR(b[2].x, 200 + d, 1.5);
  EXPECT_NEAR(b[2].y, 50 + d, 1.5);
  EXPECT_GT(result->crops[0].width, result->crops[0].height);

  // Without crops the box must still be reported; only the cutting is skipped.
  const auto no_crops = detect_text(DetectSettings{}, fake_detector(736, 184, 1472, 368), img, false, token);
  EXPECT_EQ(no_crops->boxes.size(), 1u);
  EXPECT_TRUE(no_crops->crops.empty());
}

TEST(DetectText, EdgeBoxIsCutFromTheBorderedCopy) {
  const RgbImage img = solid_image(400, 100, 200, 200, 200);
  OcrCancelToken token;
  // The region starts at the map's origin, so growing it pushes the box past the top and left
  // edges of the image.
  const auto result = detect_text(DetectSettings{}, fake_detector(0, 0, 1472, 368), img, true, token);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->crops.size(), 1u);
  // The border repeats the edge pixels, so no black creeps into the crop.
  const RgbImage& crop = result->crops[0];
  EXPECT_EQ(testing::pixel(crop, 2, 2)[0], 200);
}

// Separates malformed output from empty output: a wrong rank or a missing plane is an error,
// whereas a map of zero height or width is a success without boxes.
TEST(DetectText, FailuresAndEmptyMaps) {
  const RgbImage img = solid_image(64, 64, 0, 0, 0);
  OcrCancelToken token;
  const auto rank3 = detect_text(DetectSettings{}, fake_detector(0, 0, 0, 0, {1, 736, 736}), img, true, token);
  EXPECT_EQ(rank3.error().kind(), OcrError::Kind::Shape);
  const auto no_plane = detect_text(DetectSettings{}, fake_detector(0, 0, 0, 0, {0, 1, 8, 8}), img, true, token);
  EXPECT_EQ(no_plane.error().plain(), "detection output [0, 1, 8, 8] holds no probability map");
  for (auto shape : {std::vector<size_t>{1, 1, 0, 8}, std::vector<size_t>{1, 1, 8, 0}}) {
    const auto empty = detect_text(DetectSettings{}, fake_detector(0, 0, 0, 0, shape), img, true, token);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->boxes.empty());
  }
  // A default-constructed runner stands for a disabled stage and must give this error rather than
  // be called.
  EXPECT_EQ(detect_text(DetectSettings{}, ModelRunner{}, img, true, token).error().plain(),
            "detection stage is not enabled");
  const auto failing = [](const F32Array&) -> OcrResult<F32Array> { return OcrError::runtime("model broke"); };
  // The model's own error comes back unchanged, with no detection text added.
  EXPECT_EQ(detect_text(DetectSettings{}, failing, img, true, token).error().plain(), "model broke");
  token.cancel();
  EXPECT_TRUE(detect_text(DetectSettings{}, fake_detector(0, 0, 8, 8), img, true, token).error().is_cancelled());
}

TEST(DetectText, CandidateLimitEndsTheScan) {
  const RgbImage img = solid_image(400, 100, 255, 255, 255);
  DetectSettings s;
  // The map below holds two separate regions on the same rows, so a limit of one has to leave the
  // second out.
  s.box.max_candidates = 1;
  const ModelRunner two = [](const F32Array& input) -> OcrResult<F32Array> {
    const size_t h = input.shape[2], w = input.shape[3];
    F32Array out{{1, 1, h, w}, std::vector<float>(h * w, 0.0f)};
    for (size_t y = 100; y < 200; ++y)
      for (size_t x = 0; x < w; ++x)
        if ((x > 100 && x < 900) || (x > 1200 && x < 2000)) out.data[y * w + x] = 0.9f;
    return out;
  };
  OcrCancelToken token;
  const auto result = detect_text(s, two, img, false, token);
  ASSERT_EQ(result->boxes.size(), 1u);
  // At scale 7.36 the first region starts near source column 14 and the second near 163, so a left
  // edge below 50 identifies the first even after the box has grown.
  EXPECT_LT(result->boxes[0][0].x, 50);  // the first region in scan order
}

TEST(DetectText, SameResultWithOneWorkerAndMany) {
  RgbImage img = testing::random_image(300, 120, 3);
  // Turns the input's first plane into text and background on either side of the detection
  // threshold, giving many irregular regions that depend only on the image.
  const ModelRunner blobs = [](const F32Array& in) -> OcrResult<F32Array> {
    const size_t h = in.shape[2], w = in.shape[3];
    F32Array out{{1, 1, h, w}, std::vector<float>(h * w, 0.0f)};
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) out.data[y * w + x] = in.data[y * w + x] > 0.2f ? 0.8f : 0.1f;
    return out;
  };
  OcrCancelToken token;
  const auto many = detect_text(DetectSettings{}, blobs, img, true, token);
  // The limit holds for as long as this object lives, so the unrestricted run has to come before
  // it.
  tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
  const auto one = detect_text(DetectSettings{}, blobs, img, true, token);
  ASSERT_TRUE(many.ok() && one.ok());
  ASSERT_EQ(many->boxes.size(), one->boxes.size());
  // Without this, two empty results would agree and the test would prove nothing.
  EXPECT_GT(many->boxes.size(), 0u);
  for (size_t i = 0; i < many->boxes.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      // Equality is exact, without a tolerance: the split of work between threads may change
      // neither the order of the boxes nor a single bit of their coordinates.
      EXPECT_EQ(many->boxes[i][k].x, one->boxes[i][k].x);
      EXPECT_EQ(many->boxes[i][k].y, one->boxes[i][k].y);
    }
    EXPECT_EQ(many->crops[i].pixels, one->crops[i].pixels);
  }
}

TEST(CutCrops, DegenerateBoxIsDroppedAloneAndTokenStopsTheCuts) {
  const RgbImage img = testing::random_image(100, 60);
  const OcrQuad good{{{10, 10}, {50, 10}, {50, 30}, {10, 30}}};
  const OcrQuad flat{{{20, 40}, {20, 40}, {20, 40}, {20, 40}}};  // no transform, empty rectangle
  // The flat box sits between two good ones, which shows that cutting carries on after a failure
  // and that boxes and crops stay paired by index.
  std::vector<DetBox> candidates = {{good, 0.9f}, {flat, 0.9f}, {good, 0.8f}};
  OcrCancelToken token;
  const auto cut = cut_crops(img, candidates, true, token);
  ASSERT_TRUE(cut.ok()) << cut.error().plain();
  EXPECT_EQ(cut->boxes.size(), 2u);
  ASSERT_EQ(cut->crops.size(), 2u);
  EXPECT_EQ(cut->crops[1].width, 40u);
  // With no cutting requested, nothing is found to be degenerate and all three boxes are kept.
  EXPECT_EQ(cut_crops(img, candidates, false, token)->boxes.size(), 3u);
  token.cancel();
  EXPECT_TRUE(cut_crops(img, candidates, true, token).error().is_cancelled());
}

// The capture sizing frames the image in its own background and hands the
// model that frame at scale 1; boxes and crops come back as for the image.
TEST(DetectText, CaptureSizingReadsTheImageAtItsOwnScale) {
  struct Case {
    uint32_t w, h, model_w, model_h;
  };
  // The frame adds 16 pixels on each side, and the sum is rounded up, not to the nearest step: 535
  // + 32 = 567 gives 576, and 68 + 32 = 100 gives 128, where the nearest multiple would be 96.
  const Case cases[] = {{535, 68, 576, 128}, {197, 22, 256, 64}, {10, 10, 64, 64}, {1920, 1080, 1952, 1120},
                        {1000, 20, 1056, 256}};  // the last one letterboxed by the ratio rule
  DetectSettings s;
  s.sizing = DetectionSizing::capture;
  OcrCancelToken token;
  for (const Case& c : cases) {
    std::vector<size_t> seen;
    // Keeps the input shape, then answers with an empty rectangle, so the map holds no text and
    // only the sizing is tested. The shape lists height before width.
    const ModelRunner recording = [&](const F32Array& in) {
      seen = in.shape;
      return fake_detector(0, 0, 0, 0)(in);
    };
    ASSERT_TRUE(detect_text(s, recording, solid_image(c.w, c.h, 255, 255, 255), true, token).ok());
    EXPECT_EQ(seen, (std::vector<size_t>{1, 3, c.model_h, c.model_w})) << c.w << "x" << c.h;
  }

  // A dark capture with a light panel: the frame takes the dark edge colour.
  RgbImage img = solid_image(535, 68, 40, 40, 40);
  for (uint32_t y = 20; y < 50; ++y)
    for (uint32_t x = 90; x < 210; ++x) std::fill_n(img.pixels.data() + (size_t{y} * 535 + x) * 3, 3, 220);
  const auto result = detect_text(s, fake_detector(116, 41, 216, 66), img, true, token);
  ASSERT_TRUE(result.ok()) << result.error().plain();
  ASSERT_EQ(result->boxes.size(), 1u);
  // Frame (116..217, 41..67) after dilation is capture (100..201, 25..51),
  // grown by the unclip distance.
  const float d = 101.0f * 26.0f * 1.6f / 254.0f;
  const TextBox& b = result->boxes[0];
  // The distance is about 16.5 pixels, so the bottom edge ends near 67.5, just inside the
  // capture's height of 68, and no clamping disturbs the comparison.
  EXPECT_NEAR(b[0].x, 100 - d, 1.5);
  EXPECT_NEAR(b[0].y, 25 - d, 1.5);
  EXPECT_NEAR(b[2].x, 201 + d, 1.5);
  EXPECT_NEAR(b[2].y, 51 + d, 1.5);
  ASSERT_EQ(result->crops.size(), 1u);
  // The crop starts near (83, 8), outside the light panel that begins at (90, 20), so its first
  // pixel has the dark edge colour.
  EXPECT_EQ(testing::pixel(result->crops[0], 0, 0)[0], 40);

  // A line at the capture's corner keeps its box inside the capture.
  const auto corner = detect_text(s, fake_detector(8, 8, 80, 30), img, false, token);
  ASSERT_EQ(corner->boxes.size(), 1u);
  for (const OcrPoint& p : corner->boxes[0]) {
    EXPECT_GE(p.x, 0.0f);
    EXPECT_GE(p.y, 0.0f);
  }
  EXPECT_EQ(corner->boxes[0][0].x, 0.0f);
}

TEST(DetectText, TokenSetDuringTheModelRunEndsTheCall) {
  const RgbImage img = solid_image(400, 100, 255, 255, 255);
  OcrCancelToken token;
  const ModelRunner cancelling = [&](const F32Array& in) {
    // Cancels from inside the model, which still returns a valid map. The call must therefore look
    // at the token again after the run rather than go on to report the box.
    token.cancel();
    return fake_detector(736, 184, 1472, 368)(in);
  };
  EXPECT_TRUE(detect_text(DetectSettings{}, cancelling, img, true, token).error().is_cancelled());
}

}  // namespace
}  // namespace ocr_engine
