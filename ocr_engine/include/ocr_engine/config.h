// The OCR pipeline configuration and its validation. The caller (the engine
// loader) fills an `OcrConfig` field by field and hands it to
// `build_ocr_engine` (engine.h), which validates it with `validate_ocr_config`
// before it touches any file; `create_onnx_session` (inference.h) runs
// `validate_inference_config` again for every model it opens.
//
// The validators are pure: they read the record, report the first failing
// rule as an OcrError holding exactly its message, and change nothing.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ocr_engine/error.h"

namespace ocr_engine {

// Which side `limit_side_len` governs in the detection resize.
enum class LimitType : std::uint8_t {
  ShortSide = 0,  // scale up so that the shorter side reaches limit_side_len
  LongSide = 1,   // scale down so that the longer side equals limit_side_len
};

enum class ExecutionProvider : std::uint8_t {
  Cpu = 0,
  DirectMl = 1,  // not part of this build; validation refuses it
};

struct PipelineConfig {
  bool use_det = false;
  bool use_cls = false;
  bool use_rec = false;
};

struct DetConfig {
  std::filesystem::path model_path;
  std::uint32_t limit_side_len = 0;
  LimitType limit_type = LimitType::ShortSide;
  std::array<float, 3> mean{};
  std::array<float, 3> std{};
  float thresh = 0;
  float box_thresh = 0;
  std::uint64_t max_candidates = 0;
  float unclip_ratio = 0;
  std::uint32_t min_size = 0;
};

struct ClsConfig {
  std::filesystem::path model_path;
  std::array<std::uint64_t, 3> image_shape{};  // channels, height, width
  std::uint64_t batch_size = 0;
  float thresh = 0;
  std::vector<std::string> labels;  // label of each classifier output index
};

struct RecConfig {
  std::filesystem::path model_path;
  std::filesystem::path dict_path;
  std::array<std::uint64_t, 3> image_shape{};  // channels, height, width
  std::uint64_t batch_size = 0;
};

struct InferenceConfig {
  std::uint64_t intra_threads = 1;
  std::uint64_t inter_threads = 1;
  bool parallel_execution = false;
  bool cpu_mem_arena = false;
  ExecutionProvider execution_provider = ExecutionProvider::Cpu;
};

struct OcrConfig {
  PipelineConfig pipeline;
  float text_score = 0;
  std::uint32_t min_side_len = 0;
  std::uint32_t max_side_len = 0;
  std::uint32_t min_height = 0;
  float width_height_ratio = 0;  // -1 switches the ratio test off
  std::optional<DetConfig> det;
  std::optional<ClsConfig> cls;
  std::optional<RecConfig> rec;
  InferenceConfig inference;
};

// The largest thread count ONNX Runtime accepts (a signed 32-bit count).
inline constexpr std::uint64_t kMaxThreadCount = 2147483647;

OcrStatus validate_ocr_config(const OcrConfig& config);
OcrStatus validate_det_config(const DetConfig& det);
OcrStatus validate_cls_config(const ClsConfig& cls);
OcrStatus validate_rec_config(const RecConfig& rec);
OcrStatus validate_inference_config(const InferenceConfig& inference);

}  // namespace ocr_engine
