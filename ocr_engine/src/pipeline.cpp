#include "ocr_engine/pipeline.h"

#include <string>

namespace ocr_engine {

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
  if (stages.cls != nullptr) {
    auto classified = classify_text_direction(*stages.cls, stages.cls_model, crops, token);
    if (!classified.ok()) return classified.error();
    output.timings += classified.value();
  }
  auto recognized = recognize_text(*stages.rec, stages.rec_model, crops, token);
  if (!recognized.ok()) return recognized.error();
  output.timings += recognized.value().timings;
  crops.clear();
  if (detection_used && stages.det->keep_lone_glyphs) {
    // A box kept under the box threshold stays only when it was read surely.
    std::vector<RecognitionResult>& read = recognized.value().results;
    for (size_t i = 0; i < read.size() && i < box_scores.size(); ++i) {
      if (box_scores[i] < stages.det->box.box_thresh && read[i].score < kLoneGlyphTextScore) read[i].text.clear();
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
