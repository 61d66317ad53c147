/*
 * Formats a tensor shape as text and builds the shape-mismatch error around it.
 */
#include "ocr_engine/stage_model.h"

namespace ocr_engine {

std::string shape_text(const std::vector<size_t>& shape) {
  std::string out = "[";
  // The separator precedes every item but the first, so {1, 3} gives "[1, 3]" and an empty shape
  // "[]".
  for (size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
  return out + "]";
}

OcrError shape_error(const std::vector<size_t>& shape, size_t expected_rank) {
  return OcrError::shape("incompatible shape: model output has shape " + shape_text(shape) + ", expected " +
                           std::to_string(expected_rank) + " dimensions");
}

}  // namespace ocr_engine
