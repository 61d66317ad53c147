// Result assembly: pairs the boxes with the recognition results of their
// crops, drops blank texts and, after detection, scores below text_score.
// Called by run_ocr once per run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ocr_engine/geometry.h"
#include "ocr_engine/cancel.h"
#include "ocr_engine/error.h"
#include "ocr_engine/records.h"

namespace ocr_engine {

std::vector<OcrTextItem> assemble_ocr_items(std::vector<OcrQuad> boxes, std::vector<RecognitionResult> results,
                                            bool detection_used, float text_score);

}  // namespace ocr_engine
