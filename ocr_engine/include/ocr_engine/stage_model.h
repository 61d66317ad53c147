// The seam between a stage and its model: an f32 tensor in standard row-major
// layout and a callable that runs the stage's model on one input and returns
// the first output. run_ocr binds it to the engine's session and the run's
// token; tests bind it to fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ocr_engine/error.h"
#include "ocr_engine/inference.h"

namespace ocr_engine {

using ModelRunner = std::function<OcrResult<F32Array>(const F32Array& input)>;

// "[1, 3, 32, 32]"
std::string shape_text(const std::vector<size_t>& shape);

// The incompatible-shape error of the array layer.
OcrError shape_error(const std::vector<size_t>& shape, size_t expected_rank);

}  // namespace ocr_engine
