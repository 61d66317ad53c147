// Result assembly: pairs the boxes with the recognition results of their
// crops, drops blank texts and, after detection, scores below text_score.
// Called by run_ocr once per run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ocr_engine/geometry.h"
#include "ocr_engine/seam.h"

namespace ocr {

struct OcrTextItem {
  std::string text;  // as recognised, not trimmed
  OcrQuad box;
  float score = 0.0f;
};

// Bytes left after trimming Unicode White_Space from both ends of UTF-8 text.
size_t trimmed_text_len(std::string_view text);

std::vector<OcrTextItem> assemble_ocr_items(std::vector<OcrQuad> boxes, std::vector<RecognitionResult> results,
                                            bool detection_used, float text_score);

}  // namespace ocr
