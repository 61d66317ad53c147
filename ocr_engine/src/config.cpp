/*
 * Checks a configuration and reports the first broken rule as an error that names the offending
 * key. validate_ocr_config covers the whole tree: it settles which stages are switched on, then
 * checks the shared settings, then hands the section of an enabled stage to that stage's own
 * validator. Nothing is corrected and no file is opened, so a path is only known to be non-empty.
 * An empty OcrStatus means success, and a failed one tests false.
 */
#include "ocr_engine/config.h"

#include <cmath>
#include <string>

namespace ocr_engine {
namespace {

// Both bounds are included, so 0 and 1 pass; NaN and the infinities fail.
bool in_unit_interval(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

OcrError unit_interval_error(const char* key) {
  return OcrError::message(std::string(key) + " must be finite and between 0 and 1");
}

// Only the channel count is fixed; the other two sizes just have to be non-zero. The caller passes
// the full key, so a zero second entry of the cls shape reads "cls.image_shape[1] must be greater
// than 0".
OcrStatus check_image_shape(const std::array<std::uint64_t, 3>& shape, const char* key) {
  if (shape[0] != 3) return OcrError::message(std::string(key) + "[0] must be 3 channels");
  if (shape[1] == 0) return OcrError::message(std::string(key) + "[1] must be greater than 0");
  if (shape[2] == 0) return OcrError::message(std::string(key) + "[2] must be greater than 0");
  return {};
}

OcrError empty_path_error(const char* key) { return OcrError::message(std::string(key) + " must not be empty"); }

}  // namespace

OcrStatus validate_inference_config(const InferenceConfig& inference) {
  if (inference.intra_threads < 1 || inference.intra_threads > kMaxThreadCount) {
    return OcrError::message("inference.intra_threads must be between 1 and " + std::to_string(kMaxThreadCount));
  }
  if (inference.inter_threads < 1 || inference.inter_threads > kMaxThreadCount) {
    return OcrError::message("inference.inter_threads must be between 1 and " + std::to_string(kMaxThreadCount));
  }
  if (inference.execution_provider != ExecutionProvider::Cpu) {
    return OcrError::message(
        "inference.execution_provider \"direct-ml\" requires DirectML support (the `directml` build feature), "
        "which this build does not include");
  }
  return {};
}

OcrStatus validate_det_config(const DetConfig& det) {
  if (det.model_path.empty()) return empty_path_error("det.model_path");
  if (det.limit_side_len == 0) return OcrError::message("det.limit_side_len must be greater than 0");
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(det.mean[i])) return OcrError::message("det.mean[" + std::to_string(i) + "] must be finite");
  }
  // Finiteness of the whole array is checked before the zero test, so {0, 1, NaN} is reported for
  // entry 2, not for entry 0.
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(det.std[i])) return OcrError::message("det.std[" + std::to_string(i) + "] must be finite");
  }
  // detection_tensor divides by a per-channel std, so a zero there would turn the tensor into
  // infinities or NaN.
  for (int i = 0; i < 3; ++i) {
    if (det.std[i] == 0.0f) return OcrError::message("det.std[" + std::to_string(i) + "] must not be 0");
  }
  if (!in_unit_interval(det.thresh)) return unit_interval_error("det.thresh");
  if (!in_unit_interval(det.box_thresh)) return unit_interval_error("det.box_thresh");
  // detect_text stops once the number of kept boxes equals its limit; with a limit of 0 that would
  // already hold after a first rejected component.
  if (det.max_candidates == 0) return OcrError::message("det.max_candidates must be greater than 0");
  if (!std::isfinite(det.unclip_ratio) || !(det.unclip_ratio > 0.0f)) {
    return OcrError::message("det.unclip_ratio must be finite and greater than 0");
  }
  if (det.min_size == 0) return OcrError::message("det.min_size must be greater than 0");
  return {};
}

OcrStatus validate_cls_config(const ClsConfig& cls) {
  if (cls.model_path.empty()) return empty_path_error("cls.model_path");
  if (auto shape = check_image_shape(cls.image_shape, "cls.image_shape"); !shape) return shape;
  if (cls.batch_size == 0) return OcrError::message("cls.batch_size must be greater than 0");
  if (!in_unit_interval(cls.thresh)) return unit_interval_error("cls.thresh");
  if (cls.labels.empty()) return OcrError::message("cls.labels must not be empty");
  return {};
}

OcrStatus validate_rec_config(const RecConfig& rec) {
  if (rec.model_path.empty()) return empty_path_error("rec.model_path");
  if (rec.dict_path.empty()) return empty_path_error("rec.dict_path");
  if (auto shape = check_image_shape(rec.image_shape, "rec.image_shape"); !shape) return shape;
  if (rec.batch_size == 0) return OcrError::message("rec.batch_size must be greater than 0");
  return {};
}

OcrStatus validate_ocr_config(const OcrConfig& config) {
  const auto& pipeline = config.pipeline;
  if (!pipeline.use_det && !pipeline.use_rec) {
    return OcrError::message("at least one of pipeline.use_det or pipeline.use_rec must be true");
  }
  if (pipeline.use_cls && !pipeline.use_rec) {
    return OcrError::message("pipeline.use_cls requires pipeline.use_rec because cls only rotates recognition crops");
  }
  if (auto inference = validate_inference_config(config.inference); !inference) return inference;
  if (!in_unit_interval(config.text_score)) return unit_interval_error("text_score");
  if (config.min_side_len == 0) return OcrError::message("min_side_len must be greater than 0");
  if (config.max_side_len == 0) return OcrError::message("max_side_len must be greater than 0");
  // Equal values are allowed. plan_detection shrinks to the maximum before it grows to the
  // minimum, so a minimum above the maximum would undo the first step.
  if (config.min_side_len > config.max_side_len) {
    return OcrError::message("min_side_len must be less than or equal to max_side_len");
  }
  if (config.min_height == 0) return OcrError::message("min_height must be greater than 0");
  // -1 is compared exactly because plan_detection uses the same value to switch the ratio rule
  // off. NaN fails both comparisons and is rejected.
  if (!(config.width_height_ratio == -1.0f || config.width_height_ratio > 0.0f)) {
    return OcrError::message("width_height_ratio must be positive or -1");
  }
  // A section is required and inspected only when its stage is on, so a missing or invalid [det]
  // passes while use_det is false. The presence test has to come before the dereference.
  if (pipeline.use_det) {
    if (!config.det) return OcrError::message("pipeline.use_det is true but [det] config is missing");
    if (auto det = validate_det_config(*config.det); !det) return det;
  }
  if (pipeline.use_cls) {
    if (!config.cls) return OcrError::message("pipeline.use_cls is true but [cls] config is missing");
    if (auto cls = validate_cls_config(*config.cls); !cls) return cls;
  }
  if (pipeline.use_rec) {
    if (!config.rec) return OcrError::message("pipeline.use_rec is true but [rec] config is missing");
    if (auto rec = validate_rec_config(*config.rec); !rec) return rec;
  }
  return {};
}

}  // namespace ocr_engine
