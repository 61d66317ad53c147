// The recognition stage: crops sorted by aspect ratio into batches, each crop
// resized bilinearly into the batch tensor (BGR, right-hand zero padding), the
// model run, and greedy CTC decoding of every output row block into text and
// score, on the capture roads with the spaces placed from the characters'
// positions (spacing.h). Called by run_ocr after classification.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ocr_engine/cancel.h"
#include "ocr_engine/error.h"
#include "ocr_engine/records.h"
#include "ocr_engine/spacing.h"
#include "ocr_engine/stage_model.h"

namespace ocr_engine {

struct RecSettings {
  std::array<uint64_t, 3> image_shape{3, 48, 320};  // channels, height, width
  uint64_t batch_size = 6;
  std::span<const std::string> labels;  // "blank", dictionary lines, " " (not owned)
  bool place_spaces = false;            // place_spaces on every line (the capture roads)
};

// Crop indices by ascending width / max(height, 1), stable.
std::vector<size_t> recognition_order(const std::vector<TextCrop>& crops);

// Batch tensor width for crops of the given aspect ratios.
uint64_t rec_batch_width(const std::vector<float>& ratios, uint64_t height, uint64_t width);

// Bilinear resize to tw x height (half-pixel centres, edge clamped).
RgbImage resize_crop_bilinear(const RgbImage& crop, uint32_t tw, uint32_t height);

// Greedy CTC decoding of `steps` rows of `classes` values; with `placed`,
// every emitted character also goes there with its step.
RecognitionResult ctc_greedy_decode(const float* rows, size_t steps, size_t classes,
                                    std::span<const std::string> labels, std::vector<PlacedChar>* placed = nullptr);

// The results in crop order, or "recognition result missing for crop {}".
OcrResult<std::vector<RecognitionResult>> collect_rec_results(std::vector<std::optional<RecognitionResult>> slots);

struct RecognitionOutput {
  std::vector<RecognitionResult> results;  // one per crop, crop order
  StageTimings timings;
};

OcrResult<RecognitionOutput> recognize_text(const RecSettings& settings, const ModelRunner& model,
                                            const std::vector<TextCrop>& crops, const OcrCancelToken& token);

}  // namespace ocr_engine
