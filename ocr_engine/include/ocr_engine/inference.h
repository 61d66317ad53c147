// ONNX Runtime sessions and model runs of the OCR engine.
//
// `create_onnx_session` opens one model file as an `OnnxSession` with the
// engine's inference settings; the engine builder (engine.h) calls it once per
// enabled stage and the stage keeps the session for the life of the engine.
// `run_onnx_inference` is the one place where the engine runs a model: the
// detection, classification and recognition stages call it once per batch
// with an f32 NCHW tensor and the run's cancellation token, and get the
// model's first output back as an owned f32 array.
//
// The runtime library is loaded on first use (ort_runtime.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ocr_engine/cancel.h"
#include "ocr_engine/config.h"
#include "ocr_engine/error.h"

struct OrtSession;

namespace ocr_engine {

// ONNX tensor element types, by the runtime's numbering.
enum class TensorElementType : std::int32_t {
  Undefined = 0, Float = 1, UInt8 = 2, Int8 = 3, UInt16 = 4, Int16 = 5, Int32 = 6, Int64 = 7, String = 8,
  Bool = 9, Float16 = 10, Double = 11, UInt32 = 12, UInt64 = 13, Complex64 = 14, Complex128 = 15,
  BFloat16 = 16, Float8E4M3FN = 17, Float8E4M3FNUZ = 18, Float8E5M2 = 19, Float8E5M2FNUZ = 20, UInt4 = 21,
  Int4 = 22,
};

// "f32", "i64", ...; "undefined" for 0; "element type {n}" beyond the known ones.
std::string element_type_name(std::int32_t type);

// ONNX value kinds, by the runtime's numbering.
enum class ValueKind : std::int32_t {
  Unknown = 0, Tensor = 1, Sequence = 2, Map = 3, Opaque = 4, SparseTensor = 5, Optional = 6,
};

struct TensorType {
  std::int32_t element_type = 0;
  std::vector<std::int64_t> dims;  // -1 for a dynamic dimension
  std::vector<std::string> symbolic_dims;  // "" for an unnamed one
};

// A model input's or output's value type as the runtime reports it.
struct ValueType {
  ValueKind kind = ValueKind::Unknown;
  std::optional<TensorType> tensor;  // set for tensors
};

struct ValueInfo {
  std::string name;
  ValueType type;
};

// An owned f32 array of any rank in standard row-major layout.
struct F32Array {
  std::vector<std::size_t> shape;
  std::vector<float> data;

  std::size_t element_count() const;
};

// A borrowed four-dimensional f32 array (N, C, H, W) with strides counted in
// elements. The model run reads `data` in place.
struct F32TensorView {
  const float* data = nullptr;
  std::array<std::size_t, 4> shape{};
  std::array<std::ptrdiff_t, 4> strides{};

  // The view of a packed row-major buffer.
  static F32TensorView contiguous(const float* data, std::array<std::size_t, 4> shape);
};

// One loaded model: the shared runtime session (released with its last copy)
// and the model's inputs and outputs in index order. Copies share the session.
class OnnxSession {
 public:
  struct Shared;

  const std::vector<ValueInfo>& inputs() const;
  const std::vector<ValueInfo>& outputs() const;
  OrtSession* handle() const;
  const Shared& shared() const { return *shared_; }

  explicit OnnxSession(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}

 private:
  std::shared_ptr<const Shared> shared_;
};

OcrResult<OnnxSession> create_onnx_session(const std::filesystem::path& model_path,
                                           const InferenceConfig& inference);

// Runs the session on `input` (bound to the model's first input) and returns
// the first output. Errors: OcrError::cancelled() when `token` is set on entry,
// right after the run options are registered, or after the run; otherwise the
// runtime's message or the layout, type and shape messages of the engine.
OcrResult<F32Array> run_onnx_inference(const OnnxSession& session, const F32TensorView& input,
                                       const OcrCancelToken& token);
// The same with an owned packed rank-4 array as input.
OcrResult<F32Array> run_onnx_inference(const OnnxSession& session, const F32Array& input,
                                       const OcrCancelToken& token);
// The same, writing the output into `output` so that its buffer can be
// reused across batches; `output` is unspecified after a failure.
OcrStatus run_onnx_inference_into(const OnnxSession& session, const F32TensorView& input,
                                  const OcrCancelToken& token, F32Array& output);

}  // namespace ocr_engine
