// The OCR run over plain stage settings and model runners: detection,
// direction classification, recognition and assembly, with the run's
// cancellation tests and stage timings. run_ocr binds an engine to it.
#pragma once

#include <vector>

#include "ocr_engine/assemble.h"
#include "ocr_engine/cls.h"
#include "ocr_engine/det.h"
#include "ocr_engine/rec.h"
#include "ocr_engine/cancel.h"
#include "ocr_engine/error.h"
#include "ocr_engine/records.h"
#include "ocr_engine/stage_model.h"

namespace ocr_engine {

// A stage is enabled when its settings pointer is set.
struct PipelineStages {
  float text_score = 0.5f;
  const DetectSettings* det = nullptr;
  ModelRunner det_model;
  const ClsSettings* cls = nullptr;
  ModelRunner cls_model;
  const RecSettings* rec = nullptr;
  ModelRunner rec_model;
};

OcrResult<OcrOutput> run_pipeline(const PipelineStages& stages, const RgbImage& image, const OcrCancelToken& token);

}  // namespace ocr_engine
