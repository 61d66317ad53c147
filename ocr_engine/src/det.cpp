/*
 * Runs text detection on an RGB image: plans the sizes, prepares the input, calls the model, turns
 * its probability map into boxes and cuts the crops. plan_detection sets three sizes: the prepared
 * image after the global resize, the input image after vertical padding, and the model image with
 * sides that are multiples of 32. Boxes start in map cells, are cropped in input coordinates and
 * leave in source coordinates, so cropping must come before map_box_to_source. For capture sizing,
 * detect_text goes through detect_in_capture, which frames the image and calls detect_text once
 * more.
 */
#include "ocr_engine/det.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>

#include "ocr_engine/image_ops.h"

namespace ocr_engine {

// Nearest multiple of 32 with ties going up, and never below 32: 47 becomes 32, 48 becomes 64.
uint32_t round_side_32(float value) {
  uint32_t v = saturate_u32(value);
  v = (v + 16u) & ~31u;
  return v < 32 ? 32 : v;
}

namespace {

// One factor for both sides but separate rounding, so the aspect ratio can shift a little: 1000 x
// 300 at 0.5 gives 512 x 160, not 500 x 150.
std::pair<uint32_t, uint32_t> scale_sides(uint32_t a, uint32_t b, float r) {
  return {round_side_32(static_cast<float>(a) * r), round_side_32(static_cast<float>(b) * r)};
}

OcrError too_large(uint64_t w, uint64_t h) {
  return OcrError::message("image too large for detection: " + std::to_string(w) + " x " + std::to_string(h) +
                           " pixels exceed the limit of " + std::to_string(kMaxDetectionPixels) + " pixels");
}

}  // namespace

OcrResult<DetectionPlan> plan_detection(uint32_t src_w, uint32_t src_h, const DetectSettings& s) {
  DetectionPlan plan;
  uint32_t a = src_w, b = src_h;
  if (std::max(a, b) > s.max_side_len) {
    const float r = static_cast<float>(s.max_side_len) / static_cast<float>(std::max(a, b));
    std::tie(a, b) = scale_sides(a, b, r);
  }
  // This works on the sides already shrunk, so for a long thin image the minimum has the last word
  // and the long side can go past max_side_len again.
  if (std::min(a, b) < s.min_side_len) {
    const float r = static_cast<float>(s.min_side_len) / static_cast<float>(std::min(a, b));
    std::tie(a, b) = scale_sides(a, b, r);
  }
  if (a == 0 || b == 0) return OcrError::message("resized image has zero dimension");
  plan.prepared_w = a, plan.prepared_h = b;
  // Widened to 64 bits first, since the product of two 32-bit sides can overflow. The limit is
  // tested again after padding and after the model sizing because both can enlarge the image.
  if (uint64_t{a} * b > kMaxDetectionPixels) return too_large(a, b);

  const bool ratio_off = s.width_height_ratio == -1.0f;
  const bool boxed = ratio_off ? b <= s.min_height
                               : (static_cast<float>(a) / static_cast<float>(b) > s.width_height_ratio ||
                                  b <= s.min_height);
  uint64_t h = b;
  if (boxed) {
    if (!ratio_off && s.width_height_ratio <= 0.0f) {
      return OcrError::message("width_height_ratio must be positive or -1");
    }
    const uint32_t target =
        ratio_off ? s.min_height : std::max(s.min_height, saturate_u32(static_cast<float>(a) / s.width_height_ratio));
    // Padding aims at twice the target height. For 800 x 20 with min_height 30 and ratio 8, target
    // is 100, diff 180, pad 90 and the new height 200. An odd diff loses one row: height 21 gives
    // pad 89 and height 199.
    const uint32_t twice = 2u * target;  // unsigned 32-bit, as the size rule has it
    const uint32_t diff = twice > b ? twice - b : b - twice;
    plan.pad = diff / 2;
    h = uint64_t{b} + 2ull * plan.pad;
  }
  if (uint64_t{a} * h > kMaxDetectionPixels) return too_large(a, h);
  plan.input_w = a, plan.input_h = static_cast<uint32_t>(h);

  const uint32_t w = plan.input_w, hh = plan.input_h;
  float r = 1.0f;
  const float limit = static_cast<float>(s.limit_side_len);
  // Type 0 enlarges until the short side reaches the limit; other values shrink until the long
  // side fits. Even with r at 1, scale_sides still rounds, so a 1000 x 200 input is fed to the
  // model as 992 x 192.
  if (s.limit_type == 0) {
    if (std::min(w, hh) < s.limit_side_len) r = limit / static_cast<float>(std::min(w, hh));
  } else if (std::max(w, hh) > s.limit_side_len) {
    r = limit / static_cast<float>(std::max(w, hh));
  }
  std::tie(plan.model_w, plan.model_h) = scale_sides(w, hh, r);
  if (uint64_t{plan.model_w} * plan.model_h > kMaxDetectionPixels) return too_large(plan.model_w, plan.model_h);
  return plan;
}

// Normalises the bytes and splits interleaved pixels into three planes, the 1 x 3 x h x w layout.
// A byte has 256 values, so the arithmetic is done once per channel and value: with mean and std
// 0.5, byte 255 becomes 1 and byte 0 becomes -1.
OcrResult<F32Array> detection_tensor(const RgbImage& sized, const DetectSettings& s, const OcrCancelToken& token) {
  const size_t w = sized.width, h = sized.height, plane = w * h;
  F32Array tensor{{1, 3, h, w}, std::vector<float>(3 * plane, 0.0f)};
  float lut[3][256];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) lut[c][v] = (static_cast<float>(v) / 255.0f - s.mean[c]) / s.std[c];
  std::atomic<bool> stopped{false};
  const size_t blocks = (h + 31) / 32;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t blk = r.begin(); blk != r.end(); ++blk) {
      if (token.is_cancelled()) {
        stopped = true;
        return;
      }
      for (size_t y = blk * 32; y < std::min(h, (blk + 1) * 32); ++y) {
        const uint8_t* px = sized.pixels.data() + y * w * 3;
        float* r0 = tensor.data.data() + y * w;
        float* r1 = r0 + plane;
        float* r2 = r1 + plane;
        for (size_t x = 0; x < w; ++x) {
          r0[x] = lut[0][px[3 * x]];
          r1[x] = lut[1][px[3 * x + 1]];
          r2[x] = lut[2][px[3 * x + 2]];
        }
      }
    }
  });
  // A worker that stopped leaves zeros in its rows, so the tensor must not be handed on.
  if (stopped) return OcrError::cancelled();
  return tensor;
}

// When crops are wanted, boxes, scores and crops stay aligned by index; otherwise crops stays
// empty. The stored quads are the candidates' own, not the ordered or shifted corners used for
// cutting.
OcrResult<CutBoxes> cut_crops(const RgbImage& input, const std::vector<DetBox>& candidates, bool want_crops,
                              const OcrCancelToken& token) {
  CutBoxes cut;
  cut.boxes.reserve(candidates.size());
  if (!want_crops) {
    for (const DetBox& candidate : candidates) cut.boxes.push_back(candidate.quad), cut.scores.push_back(candidate.score);
    return cut;
  }
  // A box counts as inside when it keeps two pixels clear of the edge: for width 100, x must lie
  // between 2 and 97.
  const float max_x = static_cast<float>(input.width == 0 ? 0 : input.width - 1) - 2.0f;
  const float max_y = static_cast<float>(input.height == 0 ? 0 : input.height - 1) - 2.0f;
  std::optional<RgbImage> bordered;  // made once, for the boxes near an edge
  for (const DetBox& candidate : candidates) {
    if (token.is_cancelled()) return OcrError::cancelled();
    OcrQuad corners = order_box_corners(candidate.quad);
    bool inside = true;
    for (const OcrPoint& p : corners) inside = inside && p.x >= 2.0f && p.x <= max_x && p.y >= 2.0f && p.y <= max_y;
    const RgbImage* source = &input;
    if (!inside) {
      if (!bordered) bordered = bordered_copy(input, 2);
      for (OcrPoint& p : corners) p.x += 2.0f, p.y += 2.0f;
      source = &*bordered;
    }
    auto crop = perspective_crop(*source, corners);
    // A box that rounds to nothing is dropped alone instead of failing the run.
    if (!crop.ok()) continue;
    cut.crops.push_back(std::move(crop).value());
    cut.boxes.push_back(candidate.quad);
    cut.scores.push_back(candidate.score);
  }
  return cut;
}

namespace {

// Rounds up, unlike round_side_32, so the frame cannot come out smaller than the image plus its
// borders: 33 gives 64.
uint64_t whole_32(uint64_t side) { return (side + 31) / 32 * 32; }

// The capture sizing: the image framed by its own background and read at its
// own scale (a resize with no limit that binds), the boxes moved back by the
// frame and kept inside the image.
OcrResult<DetectionResult> detect_in_capture(const DetectSettings& s, const ModelRunner& model,
                                             const RgbImage& image, bool want_crops, const OcrCancelToken& token) {
  if (token.is_cancelled()) return OcrError::cancelled();
  const auto start = OcrClock::now();
  const uint64_t w = whole_32(uint64_t{image.width} + 2 * kCaptureBorder);
  const uint64_t h = whole_32(uint64_t{image.height} + 2 * kCaptureBorder);
  if (w * h > kMaxDetectionPixels) return too_large(w, h);
  const RgbImage framed = framed_copy(image, kCaptureBorder, kCaptureBorder, static_cast<uint32_t>(w),
                                      static_cast<uint32_t>(h), edge_colour(image));
  const double framing_ms = duration_ms(start, OcrClock::now());

  DetectSettings native = s;
  // Changing the sizing ends the recursion: with capture kept, detect_text would come straight
  // back here. Type 1 with the largest possible limit never shrinks, while the side and height
  // limits copied from s still apply.
  native.sizing = DetectionSizing::configured;
  native.limit_type = 1;
  native.limit_side_len = UINT32_MAX;
  auto detected = detect_text(native, model, framed, want_crops, token);
  if (!detected.ok()) return detected.error();
  DetectionResult result = std::move(detected).value();
  result.timings.prepare_ms += framing_ms;
  const float border = static_cast<float>(kCaptureBorder);
  // detect_text sends only non-empty images here, so the subtraction cannot wrap and the clamp
  // range is valid. The crops need no shift, as they already hold their pixels.
  const float max_x = static_cast<float>(image.width - 1), max_y = static_cast<float>(image.height - 1);
  for (OcrQuad& box : result.boxes) {
    for (OcrPoint& p : box) {
      p.x = std::clamp(p.x - border, 0.0f, max_x);
      p.y = std::clamp(p.y - border, 0.0f, max_y);
    }
  }
  return result;
}

}  // namespace

OcrResult<DetectionResult> detect_text(const DetectSettings& s, const ModelRunner& model, const RgbImage& image,
                                       bool want_crops, const OcrCancelToken& token) {
  if (s.sizing == DetectionSizing::capture && image.width > 0 && image.height > 0) {
    return detect_in_capture(s, model, image, want_crops, token);
  }
  if (token.is_cancelled()) return OcrError::cancelled();
  DetectionResult result;
  auto start = OcrClock::now();
  auto planned = plan_detection(image.width, image.height, s);
  if (!planned.ok()) return planned.error();
  const DetectionPlan plan = planned.value();
  // The detection input image; the caller's image itself when it needs
  // neither the global resize nor the letterbox (it is only read).
  RgbImage owned;
  const bool resized = plan.prepared_w != image.width || plan.prepared_h != image.height;
  if (resized) owned = resize_triangle(image, plan.prepared_w, plan.prepared_h);
  if (plan.input_h != plan.prepared_h) owned = letterbox(resized ? owned : image, plan.pad);
  const RgbImage& input = (resized || plan.input_h != plan.prepared_h) ? owned : image;
  result.timings.prepare_ms = duration_ms(start, OcrClock::now());

  if (!model) return OcrError::message("detection stage is not enabled");
  if (token.is_cancelled()) return OcrError::cancelled();
  start = OcrClock::now();
  // The inner scope frees the resized image before the model runs, which keeps the peak memory
  // down.
  F32Array tensor;
  {
    const RgbImage sized = resize_triangle(input, plan.model_w, plan.model_h);
    auto made = detection_tensor(sized, s, token);
    if (!made.ok()) return made.error();
    tensor = std::move(made).value();
  }
  result.timings.det_preprocess_ms = duration_ms(start, OcrClock::now());

  start = OcrClock::now();
  auto ran = model(tensor);
  if (!ran.ok()) return ran.error();
  result.timings.det_inference_ms = duration_ms(start, OcrClock::now());
  start = OcrClock::now();
  if (token.is_cancelled()) return OcrError::cancelled();
  tensor = {};
  const F32Array output = std::move(ran).value();
  if (output.shape.size() != 4) return shape_error(output.shape, 4);
  const size_t map_h = output.shape[2], map_w = output.shape[3];
  // A map without cells is let through and simply yields no boxes.
  if (map_h > 0 && map_w > 0 && (output.shape[0] == 0 || output.shape[1] == 0)) {
    return OcrError::message("detection output " + shape_text(output.shape) + " holds no probability map");
  }
  // ProbabilityMap carries a bare pointer and the claimed sizes, so this check keeps its reads in
  // bounds. Only the first map_h * map_w values are used, and output must outlive map.
  if (output.data.size() < map_h * map_w) {
    return OcrError::message("detection output holds fewer values than its shape " + shape_text(output.shape));
  }
  const ProbabilityMap map{output.data.data(), map_w, map_h};
  auto mask = text_mask(map, s.thresh, token);
  if (!mask.ok()) return mask.error();

  BoxSettings box_rule = s.box;
  // min can only loosen the rule: a configured threshold already under the floor stays as it is.
  if (s.keep_lone_glyphs) box_rule.box_thresh = std::min(box_rule.box_thresh, kLoneGlyphBoxFloor);
  std::vector<DetBox> candidates;
  const float fx = static_cast<float>(plan.input_w) / static_cast<float>(map_w);
  const float fy = static_cast<float>(plan.input_h) / static_cast<float>(map_h);
  auto labelled = label_components(map, mask.value(), token, [&](const TextComponent& component) {
    auto box = box_from_component(component, map, mask.value(), box_rule, fx, fy, plan.input_w, plan.input_h);
    if (box) candidates.push_back(*box);
    // Counts kept boxes, not components. Seeds are found in row order, so once the limit is
    // reached, components whose first cell lies further down are not looked at.
    return candidates.size() == s.box.max_candidates;
  });
  if (!labelled.ok()) return labelled.error();
  sort_boxes_reading_order(candidates);
  result.timings.det_postprocess_ms = duration_ms(start, OcrClock::now());

  start = OcrClock::now();
  auto cut = cut_crops(input, candidates, want_crops, token);
  if (!cut.ok()) return cut.error();
  result.boxes = std::move(cut.value().boxes);
  result.box_scores = std::move(cut.value().scores);
  result.crops = std::move(cut.value().crops);
  // These factors undo the global resize only; map_box_to_source takes the padding off first.
  const float sx = static_cast<float>(image.width) / static_cast<float>(plan.prepared_w);
  const float sy = static_cast<float>(image.height) / static_cast<float>(plan.prepared_h);
  for (OcrQuad& box : result.boxes) {
    if (token.is_cancelled()) return OcrError::cancelled();
    map_box_to_source(box, plan.pad, sx, sy, image.width, image.height);
  }
  result.timings.crop_ms = duration_ms(start, OcrClock::now());
  return result;
}

}  // namespace ocr_engine
