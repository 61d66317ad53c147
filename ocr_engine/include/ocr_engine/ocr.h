// The OCR run: `run_ocr` takes an RGB image through the stages the engine
// has enabled (detection, direction classification, recognition) under the
// run's cancellation token and returns the recognised lines with their boxes,
// scores and stage timings. Entered by the engine loader's OCR job with the
// engine held exclusively for the run.
#pragma once

#include "ocr_engine/cancel.h"
#include "ocr_engine/engine.h"
#include "ocr_engine/error.h"
#include "ocr_engine/pipeline.h"
#include "ocr_engine/records.h"

namespace ocr_engine {

// What a caller asks of one run beside the engine's configuration.
struct OcrRunOptions {
  DetectionSizing detection_sizing = DetectionSizing::configured;
  // Spaces placed from the characters' positions (spacing.h).
  bool place_spaces = false;
  // The box rule for lone glyphs (DetectSettings::keep_lone_glyphs).
  bool keep_lone_glyphs = false;
};

// The run the capture roads (snip, zone, whole screen and work area) ask for.
inline constexpr OcrRunOptions kCaptureRoad{DetectionSizing::capture, true, true};

OcrResult<OcrOutput> run_ocr(const OcrEngine& engine, const RgbImage& image, const OcrCancelToken& token,
                             const OcrRunOptions& options = {});

// The stage settings of a built engine, as run_pipeline takes them.
DetectSettings detect_settings(const OcrEngine& engine);
ClsSettings cls_settings(const ClsStage& stage);
RecSettings rec_settings(const RecStage& stage);

}  // namespace ocr_engine
