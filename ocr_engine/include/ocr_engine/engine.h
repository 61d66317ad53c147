// The built OCR pipeline. `build_ocr_engine` turns a validated `OcrConfig`
// into an `OcrEngine`: one ONNX Runtime session per enabled stage (detection,
// classification, recognition, opened in that order), the detection
// post-processing parameters, the classifier labels and the recognition label
// list read from the dictionary. It is the only producer of an engine; the
// engine loader keeps it and `run_ocr` only reads it. A failed build releases
// everything it had opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ocr_engine/config.h"
#include "ocr_engine/error.h"
#include "ocr_engine/inference.h"

namespace ocr_engine {

struct DbPostParams {
  std::uint64_t max_candidates = 0;
  float thresh = 0;
  float box_thresh = 0;
  float unclip_ratio = 0;
  std::uint32_t min_size = 0;
};

struct DetStage {
  DetConfig config;
  OnnxSession session;
  DbPostParams post;
};

struct ClsStage {
  ClsConfig config;
  OnnxSession session;
};

struct RecStage {
  RecConfig config;
  OnnxSession session;
  // "blank", one entry per dictionary line, then " "; at least three entries.
  std::vector<std::string> labels;
};

struct OcrEngine {
  OcrConfig config;  // exactly as passed in
  std::optional<DetStage> det;
  std::optional<ClsStage> cls;
  std::optional<RecStage> rec;
};

OcrResult<OcrEngine> build_ocr_engine(OcrConfig config);

OcrResult<DetStage> init_det_stage(DetConfig det, const InferenceConfig& inference);
OcrResult<ClsStage> init_cls_stage(ClsConfig cls, const InferenceConfig& inference);
OcrResult<RecStage> init_rec_stage(RecConfig rec, const InferenceConfig& inference);

// The CTC label list of a dictionary file (see RecStage::labels).
OcrResult<std::vector<std::string>> load_rec_labels(const std::filesystem::path& dict_path);

}  // namespace ocr_engine
