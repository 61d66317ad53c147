#include "ocr_engine/pipeline.h"

#include <cmath>
#include <string>

#include "ocr_engine/geometry.h"
#include "ocr_engine/image_ops.h"
#include "ocr_engine/spacing.h"
#include "ocr_engine/text.h"

namespace ocr_engine {
namespace {

// A crop that perspective_crop laid on its side: its box stands taller than
// wide while the crop lies wider than tall.
bool laid_on_side(const OcrQuad& box, const TextCrop& crop) {
  const OcrQuad corners = order_box_corners(box);
  const float w = std::fmax(point_distance(corners[0], corners[1]), point_distance(corners[3], corners[2]));
  const float h = std::fmax(point_distance(corners[0], corners[3]), point_distance(corners[1], corners[2]));
  return h > w && crop.width > crop.height;
}

// The capture roads' reading of a box that stands on end: a line of
// vertical script or one glyph taller than wide (a lone 1, 6 or 9 whose box
// the detector drew tall). Both readings are made, the crop laid on its side
// and the crop as it stands, and the surer one is kept.
struct StandingBoxes {
  std::vector<size_t> index;      // boxes read both ways
  std::vector<TextCrop> upright;  // their crops as they stand, in that order
};

StandingBoxes standing_boxes(const std::vector<OcrQuad>& boxes, const std::vector<TextCrop>& crops) {
  StandingBoxes standing;
  for (size_t i = 0; i < boxes.size() && i < crops.size(); ++i) {
    if (!laid_on_side(boxes[i], crops[i])) continue;
    standing.index.push_back(i);
    standing.upright.push_back(rotate_180(rotate_90_ccw(crops[i])));
  }
  return standing;
}

}  // namespace

OcrResult<OcrOutput> run_pipeline(const PipelineStages& stages, const RgbImage& image, const OcrCancelToken& token) {
  const auto run_start = OcrClock::now();
  if (token.is_cancelled()) return OcrError::cancelled();
  if (image.width == 0 || image.height == 0) {
    return OcrError::message("invalid image: width and height must be greater than 0");
  }
  const uint64_t expected = uint64_t{image.width} * image.height * 3;
  if (image.pixels.size() != expected) {
    return OcrError::message("invalid image: pixel buffer holds " + std::to_string(image.pixels.size()) +
                             " bytes, expected " + std::to_string(expected) + " for " + std::to_string(image.width) +
                             " x " + std::to_string(image.height) + " RGB");
  }
  const bool detection_used = stages.det != nullptr;
  OcrOutput output;
  std::vector<OcrQuad> boxes;
  std::vector<float> box_scores;
  std::vector<TextCrop> crops;
  if (detection_used) {
    auto detected = detect_text(*stages.det, stages.det_model, image, stages.rec != nullptr, token);
    if (!detected.ok()) return detected.error();
    boxes = std::move(detected.value().boxes);
    box_scores = std::move(detected.value().box_scores);
    crops = std::move(detected.value().crops);
    output.timings += detected.value().timings;
  } else {
    const float right = static_cast<float>(image.width - 1), bottom = static_cast<float>(image.height - 1);
    boxes.push_back(OcrQuad{{{0.0f, 0.0f}, {right, 0.0f}, {right, bottom}, {0.0f, bottom}}});
    crops.push_back(image);
  }
  if (token.is_cancelled()) return OcrError::cancelled();

  if (stages.rec == nullptr) {
    for (const OcrQuad& box : boxes) output.items.push_back(OcrTextItem{"", box, 0.0f});
    output.timings.total_ms = duration_ms(run_start, OcrClock::now());
    return output;
  }
  const bool lone_glyphs = detection_used && stages.det->keep_lone_glyphs;
  StandingBoxes standing;
  if (lone_glyphs) standing = standing_boxes(boxes, crops);
  // The capture roads read a crop the classifier turned and read unsurely
  // (or not seen in its ink) once more as it came, and keep the surer
  // reading: a short line of screen text ("Ctrl+T", "Quit") looks alike
  // either way up to it, and turned it reads as nothing or as stray glyphs.
  std::vector<size_t> turned;
  if (stages.cls != nullptr) {
    auto classified =
        classify_text_direction(*stages.cls, stages.cls_model, crops, token, lone_glyphs ? &turned : nullptr);
    if (!classified.ok()) return classified.error();
    output.timings += classified.value();
  }
  const size_t read_count = crops.size();
  for (TextCrop& crop : standing.upright) crops.push_back(std::move(crop));
  auto recognized = recognize_text(*stages.rec, stages.rec_model, crops, token);
  if (!recognized.ok()) return recognized.error();
  output.timings += recognized.value().timings;
  std::vector<RecognitionResult>& read = recognized.value().results;
  std::vector<TextCrop> as_came;
  for (size_t i : turned) {
    if (i >= read.size() || (read[i].score >= kLoneGlyphTextScore && !read[i].unseen)) continue;
    standing.index.push_back(i);
    as_came.push_back(rotate_180(crops[i]));
  }
  crops.clear();
  if (!as_came.empty()) {
    auto again = recognize_text(*stages.rec, stages.rec_model, as_came, token);
    if (!again.ok()) return again.error();
    output.timings += again.value().timings;
    read.resize(std::max(read.size(), read_count + standing.upright.size()));
    for (RecognitionResult& r : again.value().results) read.push_back(std::move(r));
  }
  for (size_t k = 0; k < standing.index.size() && read_count + k < read.size(); ++k) {
    RecognitionResult& laid = read[standing.index[k]];
    if (read[read_count + k].score > laid.score) laid = std::move(read[read_count + k]);
  }
  if (read.size() > read_count) read.resize(read_count);
  if (lone_glyphs) {
    // A box kept under the box threshold stays only when it was read surely
    // and reads as screen glyphs (an icon reads as an ideograph or a shape).
    // A short reading not seen in its ink is none: a glyph outside the
    // dictionary reads as the parts of it that look like ones inside ("0"
    // or "0l" for a Korean syllable), whatever its box's score. A sure
    // short word beside a widget stays. A lone ideograph read as surely as
    // one drawn as a label is one, in a box of any score.
    for (size_t i = 0; i < read.size(); ++i) {
      const bool lone = i < box_scores.size() && box_scores[i] < stages.det->box.box_thresh;
      const bool glyphs = reads_as_screen_glyphs(read[i].text) ||
                          (is_lone_wide_letter(read[i].text) && read[i].score >= kSureLoneWideWeight);
      if (read[i].unseen || (lone && (read[i].score < kLoneGlyphTextScore || !glyphs))) {
        read[i].text.clear();
      }
    }
  }

  const auto assemble_start = OcrClock::now();
  if (token.is_cancelled()) return OcrError::cancelled();
  output.items = assemble_ocr_items(std::move(boxes), std::move(recognized.value().results), detection_used,
                                    stages.text_score);
  const auto end = OcrClock::now();
  output.timings.assemble_ms = duration_ms(assemble_start, end);
  output.timings.total_ms = duration_ms(run_start, OcrClock::now());
  return output;
}

}  // namespace ocr_engine
