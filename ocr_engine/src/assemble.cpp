/*
 * Joins boxes and recognition results by index, in order; surplus entries of the longer list are
 * dropped.
 */
#include "ocr_engine/assemble.h"

#include <algorithm>

#include "ocr_engine/text.h"

namespace ocr_engine {

std::vector<OcrTextItem> assemble_ocr_items(std::vector<OcrQuad> boxes, std::vector<RecognitionResult> results,
                                            bool detection_used, float text_score) {
  std::vector<OcrTextItem> items;
  const size_t n = std::min(boxes.size(), results.size());
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    RecognitionResult& r = results[i];
    if (trimmed_text_len(r.text) == 0) continue;
    // Without detection the score is not looked at; a score equal to text_score is kept.
    if (detection_used && text_score > r.score) continue;
    items.push_back(OcrTextItem{std::move(r.text), boxes[i], r.score});
  }
  return items;
}

}  // namespace ocr_engine
