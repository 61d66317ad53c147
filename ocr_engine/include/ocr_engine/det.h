// The detection stage, detect_text: global resize, letterbox, detection
// resize and normalisation, the model run, and through db_postprocess the
// boxes in reading order, one crop per box and the boxes in source pixels.
// Called by run_ocr; the model comes in as a ModelRunner.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ocr_engine/db_postprocess.h"
#include "ocr_engine/geometry.h"
#include "ocr_engine/cancel.h"
#include "ocr_engine/error.h"
#include "ocr_engine/records.h"
#include "ocr_engine/stage_model.h"

namespace ocr_engine {

// How detect_text sizes the image for the model. `configured`: the global
// resize, the letterbox and the det.limit_side_len resize as the engine is
// configured. `capture`, for screen captures of any size: the model reads the
// image at its own scale, framed first by kCaptureBorder pixels of the
// image's own background colour and widened to whole multiples of 32, so that
// screen text keeps the size it was drawn at and a line that a snip cuts
// close still has room around it. Boxes come back in the image's own pixels
// either way.
enum class DetectionSizing : uint8_t { configured, capture };

// Background pixels around a capture, on the left and top (the right and
// bottom get at least as many, up to the next multiple of 32).
inline constexpr uint32_t kCaptureBorder = 16;

// The capture roads' box rule for lone glyphs: a single digit or symbol read
// at its own scale gets a detection score under the box threshold (the model
// is surest of long lines) while the recognizer reads it surely. With
// keep_lone_glyphs, a box scoring at least kLoneGlyphBoxFloor is kept beside
// the others, its score in DetectionResult::box_scores, and its line stays
// only when the recognizer's score reaches kLoneGlyphTextScore (run_pipeline).
inline constexpr float kLoneGlyphBoxFloor = 0.3f;
inline constexpr float kLoneGlyphTextScore = 0.9f;

struct DetectSettings {
  uint32_t max_side_len = 4096;
  uint32_t min_side_len = 30;
  uint32_t min_height = 30;
  float width_height_ratio = 8.0f;
  uint32_t limit_side_len = 736;
  uint8_t limit_type = 0;  // 0: raise the shorter side, else cap the longer
  std::array<float, 3> mean{0.5f, 0.5f, 0.5f};
  std::array<float, 3> std{0.5f, 0.5f, 0.5f};
  float thresh = 0.3f;
  BoxSettings box;
  DetectionSizing sizing = DetectionSizing::configured;
  bool keep_lone_glyphs = false;
};

// The largest detection input image and model input, in pixels, that
// detect_text accepts (about 768 MiB of f32 tensor).
inline constexpr uint64_t kMaxDetectionPixels = uint64_t{1} << 26;

// Every size of one detection, worked out before any pixel is touched.
struct DetectionPlan {
  uint32_t prepared_w = 0, prepared_h = 0;  // after the global resize
  uint32_t pad = 0;                         // letterbox rows above and below
  uint32_t input_w = 0, input_h = 0;        // detection input image
  uint32_t model_w = 0, model_h = 0;        // model-sized image
};

// Multiple-of-32 rounding of a scaled side, at least 32.
uint32_t round_side_32(float value);

OcrResult<DetectionPlan> plan_detection(uint32_t src_w, uint32_t src_h, const DetectSettings& settings);

// [1, 3, H, W] tensor of (byte / 255 - mean) / std, channels R, G, B.
OcrResult<F32Array> detection_tensor(const RgbImage& sized, const DetectSettings& settings,
                                        const OcrCancelToken& token);

struct CutBoxes {
  std::vector<TextBox> boxes;  // the candidates kept, in their order
  std::vector<float> scores;   // score i of box i
  std::vector<TextCrop> crops;  // crop i of box i; empty unless asked for
};

// One crop per candidate from the detection input image, through a bordered
// copy for boxes within 2 pixels of an edge. A box whose crop comes out empty
// ("invalid crop bounds") is dropped with its crop; the others stay.
OcrResult<CutBoxes> cut_crops(const RgbImage& input, const std::vector<DetBox>& candidates, bool want_crops,
                              const OcrCancelToken& token);

// `model` empty stands for an engine without a detection section.
OcrResult<DetectionResult> detect_text(const DetectSettings& settings, const ModelRunner& model, const RgbImage& image,
                                       bool want_crops, const OcrCancelToken& token);

}  // namespace ocr_engine
