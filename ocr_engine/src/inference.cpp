/*
 * Loads ONNX models into sessions and runs one float tensor through them, with support for
 * cancellation. create_onnx_session checks the path and the configuration, obtains the
 * process-wide runtime, builds the session options and records the names and types of the model's
 * inputs and outputs in a Shared block. run_onnx_inference_into wraps the caller's floats as a
 * runtime tensor, registers the call with the cancel token, runs the model and copies the first
 * output into the caller's array. A runtime call reports failure through a status object, which
 * ort::take_status_message turns into text and releases in the same step.
 */
#include "ocr_engine/inference.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "ocr_engine/ort_api.h"
#include "ocr_engine/ort_runtime.h"
#include "ocr_engine/text.h"

namespace ocr_engine {

using ort::Api;

// State behind an OnnxSession: the runtime session together with the descriptions read from it. It
// can't be copied, because a copy would release the session twice and its name pointers would
// still point into the strings of the first object.
struct OnnxSession::Shared {
  const Api* api = nullptr;
  OrtSession* session = nullptr;
  std::vector<ValueInfo> inputs;
  std::vector<ValueInfo> outputs;
  std::vector<const char*> input_names;   // point into `inputs`
  std::vector<const char*> output_names;  // point into `outputs`

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    // The pointer is still null when the block is dropped before a session was stored in it, so
    // the release is conditional.
    if (session != nullptr) api->ReleaseSession(session);
  }
};

// The returned reference points into the shared block, so it must not outlive the session state.
const std::vector<ValueInfo>& OnnxSession::inputs() const { return shared_->inputs; }
const std::vector<ValueInfo>& OnnxSession::outputs() const { return shared_->outputs; }
OrtSession* OnnxSession::handle() const { return shared_->session; }

// Multiplies the dimensions: {2, 3} gives 6. An empty shape gives 1, as for a scalar, and a zero
// dimension gives 0.
std::size_t F32Array::element_count() const {
  std::size_t count = 1;
  for (auto d : shape) count *= d;
  return count;
}

// Builds a view of packed row-major data. Strides count elements, not bytes, and are filled from
// the last axis backwards: shape {1, 3, 4, 5} gives strides {60, 20, 5, 1}. The view only borrows
// the pointer, so the data must outlive it.
F32TensorView F32TensorView::contiguous(const float* data, std::array<std::size_t, 4> shape) {
  F32TensorView view;
  view.data = data;
  view.shape = shape;
  std::ptrdiff_t stride = 1;
  for (int axis = 3; axis >= 0; --axis) {
    view.strides[axis] = stride;
    stride *= static_cast<std::ptrdiff_t>(shape[axis]);
  }
  return view;
}

std::string element_type_name(std::int32_t type) {
  // Indexed directly by the numeric element type, so the order of the entries matters: 1 gives
  // "f32" and 22 gives "i4". The range check below sends 23 or a negative number to the fallback
  // text.
  static constexpr const char* kNames[] = {
      "undefined", "f32", "u8", "i8", "u16", "i16", "i32", "i64", "String", "bool", "f16", "f64",
      "u32", "u64", "c64", "c128", "bf16", "f8_e4m3fn", "f8_e4m3fnuz", "f8_e5m2", "f8_e5m2fnuz", "u4", "i4",
  };
  if (type >= 0 && type < static_cast<std::int32_t>(std::size(kNames))) return kNames[type];
  return "element type " + std::to_string(type);
}

namespace {

// Owns one runtime object and releases it with the matching Release member.
template <class T, void (*Api::*Release)(T*)>
class Owned {
 public:
  Owned(const Api* api, T* object = nullptr) : api_(api), object_(object) {}
  ~Owned() { reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* get() const { return object_; }
  // Returns the slot for a C call to fill. Whatever was held is released first, since the call
  // would overwrite the pointer and leak it.
  T** out() { reset(); return &object_; }
  T* release() { return std::exchange(object_, nullptr); }
  // Clearing the pointer after the release makes a second reset, or the destructor after an early
  // reset, do nothing.
  void reset() {
    if (object_ != nullptr) (api_->*Release)(object_);
    object_ = nullptr;
  }

 private:
  const Api* api_;
  T* object_;
};

using SessionOptions = Owned<OrtSessionOptions, &Api::ReleaseSessionOptions>;
using TypeInfo = Owned<OrtTypeInfo, &Api::ReleaseTypeInfo>;
using TensorInfo = Owned<OrtTensorTypeAndShapeInfo, &Api::ReleaseTensorTypeAndShapeInfo>;
using MemoryInfo = Owned<OrtMemoryInfo, &Api::ReleaseMemoryInfo>;
using Value = Owned<OrtValue, &Api::ReleaseValue>;

// Reads a tensor description (element type, dimensions, symbolic names).
OcrResult<TensorType> describe_tensor(const Api& api, const OrtTensorTypeAndShapeInfo* info) {
  TensorType tensor;
  ort::ONNXTensorElementDataType element{};
  if (auto* s = api.GetTensorElementType(info, &element)) return OcrError::runtime(ort::take_status_message(api, s));
  tensor.element_type = element;
  std::size_t rank = 0;
  if (auto* s = api.GetDimensionsCount(info, &rank)) return OcrError::runtime(ort::take_status_message(api, s));
  // The rank is read first because the caller supplies the buffers, and the next two calls write
  // exactly that many entries.
  tensor.dims.resize(rank);
  if (auto* s = api.GetDimensions(info, tensor.dims.data(), rank)) {
    return OcrError::runtime(ort::take_status_message(api, s));
  }
  std::vector<const char*> names(rank, nullptr);
  if (auto* s = api.GetSymbolicDimensions(info, names.data(), rank)) {
    return OcrError::runtime(ort::take_status_message(api, s));
  }
  tensor.symbolic_dims.reserve(rank);
  // The name pointers belong to the type info, so they are copied into strings before it is
  // released. An unnamed dimension becomes an empty string, which keeps the list parallel to dims.
  for (const char* name : names) tensor.symbolic_dims.emplace_back(name ? name : "");
  return tensor;
}

OcrResult<ValueType> describe_type(const Api& api, const OrtTypeInfo* info) {
  ValueType type;
  ort::ONNXType kind{};
  if (auto* s = api.GetOnnxTypeFromTypeInfo(info, &kind)) return OcrError::runtime(ort::take_status_message(api, s));
  // The number is carried over unchanged, so ValueKind has to keep the numbering of ONNXType.
  type.kind = static_cast<ValueKind>(kind);
  // Only tensor kinds have an element type and dimensions; for a sequence, a map or another kind,
  // type.tensor stays empty.
  if (kind == ort::ONNX_TYPE_TENSOR || kind == ort::ONNX_TYPE_SPARSETENSOR) {
    // The cast returns a view into info, not a new object, so it is a plain pointer without an
    // Owned wrapper.
    const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
    if (auto* s = api.CastTypeInfoToTensorInfo(info, &tensor_info)) {
      return OcrError::runtime(ort::take_status_message(api, s));
    }
    if (tensor_info != nullptr) {
      auto tensor = describe_tensor(api, tensor_info);
      if (!tensor) return tensor.take_error();
      type.tensor = std::move(*tensor);
    }
  }
  return type;
}

std::string tensor_text(const TensorType& tensor) {
  // Element type 1 with dims {-1, 3, -1} and symbolic names {"batch", "", ""} is written as
  // "Tensor<f32>(batch, 3, dyn)". A dimension of -1 is one the model leaves open.
  std::string text = "Tensor<" + element_type_name(tensor.element_type) + ">(";
  for (std::size_t i = 0; i < tensor.dims.size(); ++i) {
    if (i > 0) text += ", ";
    if (tensor.dims[i] == -1) {
      const auto& name = i < tensor.symbolic_dims.size() ? tensor.symbolic_dims[i] : std::string();
      text += name.empty() ? "dyn" : name;
    } else {
      text += std::to_string(tensor.dims[i]);
    }
  }
  return text + ")";
}

// The text of a value type as the extraction messages write it.
std::string type_text(const Api& api, const OrtTypeInfo* info) {
  // A failed query returns the runtime's message in place of the type name, because the result
  // only ever goes into an error text and needs no error path of its own.
  ort::ONNXType kind{};
  if (auto* s = api.GetOnnxTypeFromTypeInfo(info, &kind)) return ort::take_status_message(api, s);
  switch (kind) {
    case ort::ONNX_TYPE_TENSOR: {
      auto type = describe_type(api, info);
      if (!type) return type.error().plain();
      return type->tensor ? tensor_text(*type->tensor) : "Tensor<undefined>()";
    }
    case ort::ONNX_TYPE_SEQUENCE: {
      const OrtSequenceTypeInfo* sequence = nullptr;
      if (auto* s = api.CastTypeInfoToSequenceTypeInfo(info, &sequence)) return ort::take_status_message(api, s);
      // Unlike the cast above, GetSequenceElementType creates a new type info that the caller must
      // release, hence the owner.
      TypeInfo element(&api);
      if (sequence == nullptr) return "Sequence<unknown>";
      if (auto* s = api.GetSequenceElementType(sequence, element.out())) return ort::take_status_message(api, s);
      // Recurses into the element type, so nested containers are written from the outside in, such
      // as "Sequence<Map<i64, f32>>".
      return "Sequence<" + type_text(api, element.get()) + ">";
    }
    case ort::ONNX_TYPE_MAP: {
      const OrtMapTypeInfo* map = nullptr;
      if (auto* s = api.CastTypeInfoToMapTypeInfo(info, &map)) return ort::take_status_message(api, s);
      if (map == nullptr) return "Map<unknown>";
      ort::ONNXTensorElementDataType key{};
      if (auto* s = api.GetMapKeyType(map, &key)) return ort::take_status_message(api, s);
      TypeInfo value(&api);
      if (auto* s = api.GetMapValueType(map, value.out())) return ort::take_status_message(api, s);
      auto value_type = describe_type(api, value.get());
      // A tensor value is shortened to its element type, giving "Map<i64, f32>" without
      // dimensions. Other values are written in full by the recursive call.
      std::string value_name = value_type && value_type->tensor ? element_type_name(value_type->tensor->element_type)
                                                                : type_text(api, value.get());
      return "Map<" + element_type_name(key) + ", " + value_name + ">";
    }
    case ort::ONNX_TYPE_OPTIONAL:
      return "Option<unknown>";
    case ort::ONNX_TYPE_OPAQUE:
      return "Opaque";
    case ort::ONNX_TYPE_SPARSETENSOR:
      return "SparseTensor";
    default:
      return "Unknown";
  }
}

bool cpu_accessible(std::string_view device) {
  // Matches parts of the name, with case: "CUDAPinned" passes through "Pinned", while "Cuda"
  // matches nothing and is refused.
  return device == "Cpu" || device.find("CPU") != std::string_view::npos ||
         device.find("Cpu") != std::string_view::npos || device.find("Pinned") != std::string_view::npos;
}

OcrError failed_to_load(const std::string& path, OcrError cause) {
  return OcrError::context("failed to load ONNX model " + path, std::move(cause));
}

// Reads the name and type of every input (or output) of a new session.
OcrStatus describe_values(const Api& api, const OrtSession* session, bool inputs, std::vector<ValueInfo>& out) {
  // Both directions share this loop, and the inputs flag picks the matching runtime call at each
  // step. On failure, out may already hold the earlier values; create_onnx_session then drops the
  // whole block.
  std::size_t count = 0;
  auto* status = inputs ? api.SessionGetInputCount(session, &count) : api.SessionGetOutputCount(session, &count);
  if (status) return OcrError::runtime(ort::take_status_message(api, status));
  // This is the runtime's own default allocator, which the caller must not release.
  OrtAllocator* allocator = nullptr;
  if (auto* s = api.GetAllocatorWithDefaultOptions(&allocator)) {
    return OcrError::runtime(ort::take_status_message(api, s));
  }
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ValueInfo value;
    char* name = nullptr;
    status = inputs ? api.SessionGetInputName(session, i, allocator, &name)
                    : api.SessionGetOutputName(session, i, allocator, &name);
    if (status) return OcrError::runtime(ort::take_status_message(api, status));
    // The runtime allocated the name, so it is copied first and then given back to the same
    // allocator. The status of that free is discarded, as the copy no longer depends on it.
    value.name = name ? name : "";
    if (name) api.ReleaseStatus(api.AllocatorFree(allocator, name));
    TypeInfo info(&api);
    status = inputs ? api.SessionGetInputTypeInfo(session, i, info.out())
                    : api.SessionGetOutputTypeInfo(session, i, info.out());
    if (status) return OcrError::runtime(ort::take_status_message(api, status));
    auto type = describe_type(api, info.get());
    if (!type) return type.take_error();
    value.type = std::move(*type);
    out.push_back(std::move(value));
  }
  return {};
}

// Keeps the token's registration of one model call; on every exit it
// unregisters the call (only if its handle is still the registered one).
class ActiveRunGuard {
 public:
  // If the token is managed by a shared_ptr, hold_ keeps it alive for the length of the call.
  // Otherwise lock() yields null and the caller must keep the token alive.
  ActiveRunGuard(const OcrCancelToken& token, std::shared_ptr<RunOptionsHandle> handle)
      : token_(token), hold_(token.weak_from_this().lock()), handle_(std::move(handle)) {}
  ~ActiveRunGuard() { exit(); }
  ActiveRunGuard(const ActiveRunGuard&) = delete;
  ActiveRunGuard& operator=(const ActiveRunGuard&) = delete;

  void exit() {
    // An empty handle marks a finished exit, so the destructor does nothing after an explicit
    // call.
    if (!handle_) return;
    token_.unregister_active_run(handle_.get());
    // Dropped only after unregistering, since hold_ may be the last owner of the object that
    // token_ refers to.
    hold_.reset();
    handle_.reset();
  }

 private:
  const OcrCancelToken& token_;
  std::shared_ptr<const OcrCancelToken> hold_;
  std::shared_ptr<RunOptionsHandle> handle_;
};

// Releases every output value of one run.
struct Outputs {
  const Api* api;
  std::vector<OrtValue*> values;
  // Entries the runtime never filled are still null and are skipped, so this also works after a
  // failed or partial run.
  ~Outputs() {
    for (auto* v : values) {
      if (v != nullptr) api->ReleaseValue(v);
    }
  }
};

// Checks kind, device and element type in that order before it touches the data. Until those
// checks have passed, output keeps its previous content.
OcrStatus copy_first_output(const Api& api, OrtValue* value, F32Array& output) {
  ort::ONNXType kind{};
  if (auto* s = api.GetValueType(value, &kind)) return OcrError::runtime(ort::take_status_message(api, s));
  if (kind != ort::ONNX_TYPE_TENSOR) {
    // The type is looked up only to word the message. If that lookup fails too, its own error text
    // takes the place of the type name.
    TypeInfo info(&api);
    std::string text;
    if (auto* s = api.GetTypeInfo(value, info.out())) {
      text = ort::take_status_message(api, s);
    } else {
      text = type_text(api, info.get());
    }
    return OcrError::runtime("Cannot extract a Tensor<f32> from " + text);
  }
  const OrtMemoryInfo* memory = nullptr;
  if (auto* s = api.GetTensorMemoryInfo(value, &memory)) return OcrError::runtime(ort::take_status_message(api, s));
  const char* device = nullptr;
  if (memory != nullptr) {
    if (auto* s = api.MemoryInfoGetName(memory, &device)) return OcrError::runtime(ort::take_status_message(api, s));
  }
  // The copy below reads the buffer with memcpy, which needs memory the CPU can reach. When no
  // device name is available, this check is skipped.
  if (device != nullptr && !cpu_accessible(device)) {
    return OcrError::runtime("Cannot extract from value on device `" + std::string(device) +
                             "`, which is not CPU accessible");
  }
  TensorInfo info(&api);
  if (auto* s = api.GetTensorTypeAndShape(value, info.out())) {
    return OcrError::runtime(ort::take_status_message(api, s));
  }
  auto tensor = describe_tensor(api, info.get());
  if (!tensor) return tensor.take_error();
  if (tensor->element_type != ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return OcrError::runtime("Cannot extract Tensor<f32> from Tensor<" + element_type_name(tensor->element_type) +
                             ">");
  }
  void* data = nullptr;
  if (auto* s = api.GetTensorMutableData(value, &data)) return OcrError::runtime(ort::take_status_message(api, s));
  output.shape.assign(tensor->dims.begin(), tensor->dims.end());
  // Computed from the shape just assigned, so data and shape agree. resize reuses the capacity of
  // an array passed in again, which spares an allocation on repeated runs.
  const std::size_t count = output.element_count();
  output.data.resize(count);
  // memcpy must not be given a null pointer even for zero bytes, so an empty tensor skips the
  // copy.
  if (count > 0 && data != nullptr) std::memcpy(output.data.data(), data, count * sizeof(float));
  return {};
}

// Tells whether the elements lie packed in row-major order. For shape {1, 3, 4, 5} the strides
// must be 1, 5 and 20 from the last axis back; the first axis has length 1, so its stride is never
// used to step and may hold anything.
bool standard_layout(const F32TensorView& input) {
  // With a zero-length axis there are no elements to address, so the strides don't matter.
  if (std::find(input.shape.begin(), input.shape.end(), std::size_t{0}) != input.shape.end()) return true;
  std::ptrdiff_t expected = 1;
  for (int axis = 3; axis >= 0; --axis) {
    if (input.shape[axis] == 1) continue;
    if (input.strides[axis] != expected) return false;
    expected *= static_cast<std::ptrdiff_t>(input.shape[axis]);
  }
  return true;
}

}  // namespace

OcrResult<OnnxSession> create_onnx_session(const std::filesystem::path& model_path,
                                           const InferenceConfig& inference) {
  const std::string shown = path_text(model_path);
  std::error_code ec;
  // The error_code overload reports trouble through ec instead of throwing. Any failure to query
  // the path is reported as a missing file.
  const auto first = std::filesystem::status(model_path, ec);
  if (ec || first.type() == std::filesystem::file_type::not_found || first.type() == std::filesystem::file_type::none) {
    return OcrError::message("ONNX model file not found at " + shown +
                             "; check the config model path or prepare the model cache");
  }
  // status follows symbolic links, so a link to a model file is accepted and a link to a directory
  // is refused.
  const auto kind = std::filesystem::status(model_path, ec);
  if (ec || !std::filesystem::exists(kind) || std::filesystem::is_directory(kind)) return OcrError::message("ONNX model path is not a file: " + shown);
  // The path and configuration are checked before the runtime is requested, so a bad setting fails
  // without loading the library.
  if (auto valid = validate_inference_config(inference); !valid) return valid.take_error();

  auto runtime = ort::runtime();
  if (!runtime) return runtime.take_error();
  const Api& api = *(*runtime)->api;

  SessionOptions options(&api);
  if (auto* s = api.CreateSessionOptions(options.out())) return OcrError::runtime(ort::take_status_message(api, s));
  if (auto* s = api.SetSessionGraphOptimizationLevel(options.get(), ort::ORT_ENABLE_LAYOUT)) {
    return OcrError::runtime(ort::take_status_message(api, s));
  }
  if (auto* s = api.SetIntraOpNumThreads(options.get(), static_cast<int>(inference.intra_threads))) {
    return OcrError::runtime(ort::take_status_message(api, s));
  }
  if (auto* s = api.SetInterOpNumThreads(options.get(), static_cast<int>(inference.inter_threads))) {
    return OcrError::runtime(ort::take_status_message(api, s));
  }
  if (auto* s = api.SetSessionExecutionMode(options.get(),
                                            inference.parallel_execution ? ort::ORT_PARALLEL : ort::ORT_SEQUENTIAL)) {
    return OcrError::runtime(ort::take_status_message(api, s));
  }
  // A failing arena call leaves the runtime's default and is not an error.
  api.ReleaseStatus(inference.cpu_mem_arena ? api.EnableCpuMemArena(options.get())
                                            : api.DisableCpuMemArena(options.get()));
  // Without an arena the tensors come from the model memory pool that the
  // environment holds (allocator.h); without it, from the C heap.
  if (!inference.cpu_mem_arena && (*runtime)->pooled_allocator) {
    api.ReleaseStatus(api.AddSessionConfigEntry(options.get(), "session.use_env_allocators", "1"));
  }

  // The file may have gone since the first check; this gives that case a clear message under the
  // usual load context.
  if (!std::filesystem::exists(model_path, ec)) {
    return failed_to_load(shown, OcrError::message("File at `" + shown + "` does not exist"));
  }
  // Created before the session so that the block owns it at once: if describing the values fails
  // below, dropping the block releases the session.
  auto shared = std::make_shared<OnnxSession::Shared>();
  shared->api = &api;
  if (auto* s = api.CreateSession((*runtime)->env, model_path.c_str(), options.get(), &shared->session)) {
    return failed_to_load(shown, OcrError::runtime(ort::take_status_message(api, s)));
  }
  if (auto described = describe_values(api, shared->session, true, shared->inputs); !described) {
    return failed_to_load(shown, described.take_error());
  }
  if (auto described = describe_values(api, shared->session, false, shared->outputs); !described) {
    return failed_to_load(shown, described.take_error());
  }
  // The pointers are taken only once both lists are complete. Growing a vector moves its strings,
  // and a short string keeps its characters inside the object, so earlier pointers would dangle.
  // The lists must not change afterwards.
  for (const auto& input : shared->inputs) shared->input_names.push_back(input.name.c_str());
  for (const auto& output : shared->outputs) shared->output_names.push_back(output.name.c_str());
  return OnnxSession(std::move(shared));
}

// Runs the model on one input and reuses the caller's output array. The input buffer must stay
// valid and unchanged until the call returns. Cancellation is tested before the setup, after
// registration, when the run fails and after the copy.
OcrStatus run_onnx_inference_into(const OnnxSession& session, const F32TensorView& input,
                                  const OcrCancelToken& token, F32Array& output) {
  if (token.is_cancelled()) return OcrError::cancelled();
  const Api& api = *session.shared().api;
  OrtRunOptions* run_options = nullptr;
  if (auto* s = api.CreateRunOptions(&run_options)) return OcrError::runtime(ort::take_status_message(api, s));
  if (run_options == nullptr) return OcrError::runtime("expected `ptr` to not be null");
  auto handle = std::make_shared<RunOptionsHandle>(run_options);

  token.register_active_run(handle);
  // Catches a cancellation that came between the first check and the registration, when the token
  // did not yet know this call. The guard does not exist yet, so this path unregisters by hand.
  if (token.is_cancelled()) {
    handle->terminate();
    token.unregister_active_run(handle.get());
    return OcrError::cancelled();
  }
  ActiveRunGuard guard(token, handle);

  // The runtime receives a pointer, a byte count and a shape but no strides, so gaps or a
  // different axis order would be read as the wrong elements.
  if (!standard_layout(input)) {
    return OcrError::shape("Array has a non-contiguous layout and cannot be used to construct a Tensor");
  }
  MemoryInfo memory(&api);
  if (auto* s = api.CreateMemoryInfo("Cpu", ort::OrtDeviceAllocator, 0, ort::OrtMemTypeDefault, memory.out())) {
    // The status is released unread because this failure has a fixed message.
    api.ReleaseStatus(s);
    return OcrError::runtime("failed to create default memory info");
  }
  // Shape {1, 3, 48, 320} gives 46080 elements, which is 184320 bytes at four bytes per float.
  std::size_t count = 1;
  std::array<std::int64_t, 4> shape{};
  for (int axis = 0; axis < 4; ++axis) {
    count *= input.shape[axis];
    shape[axis] = static_cast<std::int64_t>(input.shape[axis]);
  }
  Value tensor(&api);
  // The tensor borrows the caller's buffer without copying it. The const_cast is there because the
  // C call takes a mutable pointer, although the buffer serves purely as an input.
  if (auto* s = api.CreateTensorWithDataAsOrtValue(memory.get(), const_cast<float*>(input.data), count * sizeof(float),
                                                   shape.data(), shape.size(),
                                                   ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, tensor.out())) {
    return OcrError::runtime(ort::take_status_message(api, s));
  }
  memory.reset();

  const auto& inputs = session.inputs();
  // Tested before the run because the call below reads the first input name and the copy reads the
  // first output value.
  if (inputs.empty()) return OcrError::runtime("1 inputs were provided, but the model only accepts 0.");
  if (session.outputs().empty()) return OcrError::runtime("the model declares no output");

  // Null entries ask the runtime to allocate the results itself; Outputs releases them on every
  // return path.
  Outputs outputs{&api, std::vector<OrtValue*>(session.outputs().size(), nullptr)};
  const OrtValue* input_values[] = {tensor.get()};
  // The input count is 1, so only the first input name is used. Every declared output is
  // requested, though only the first is copied.
  OrtStatus* status = api.Run(session.handle(), handle->get(), session.shared().input_names.data(), input_values, 1,
                              session.shared().output_names.data(), outputs.values.size(), outputs.values.data());
  tensor.reset();
  if (status != nullptr) {
    // The text is taken before the cancellation test because that also frees the status. A
    // terminated run comes back as a failure, and the test reports it as cancelled instead of as a
    // runtime error.
    std::string message = ort::take_status_message(api, status);
    if (token.is_cancelled()) return OcrError::cancelled();
    return OcrError::runtime(std::move(message));
  }
  if (auto copied = copy_first_output(api, outputs.values[0], output); !copied) return copied;
  // Unregisters before the last check, so the call is no longer registered when its outcome is
  // decided.
  guard.exit();
  if (token.is_cancelled()) {
    // A cancelled call leaves no result behind, even if the copy had already finished.
    output = F32Array{};
    return OcrError::cancelled();
  }
  return {};
}

// Convenience form that returns a fresh array; on failure the partly filled one is discarded.
OcrResult<F32Array> run_onnx_inference(const OnnxSession& session, const F32TensorView& input,
                                       const OcrCancelToken& token) {
  F32Array output;
  if (auto status = run_onnx_inference_into(session, input, token, output); !status) return status.take_error();
  return output;
}

OcrResult<F32Array> run_onnx_inference(const OnnxSession& session, const F32Array& input,
                                       const OcrCancelToken& token) {
  // Guards the four shape accesses below and keeps the view from reading past the data: shape {1,
  // 3, 2, 2} needs exactly 12 floats.
  if (input.shape.size() != 4 || input.data.size() != input.element_count()) {
    return OcrError::shape("expected a packed four-dimensional input array, got rank " +
                           std::to_string(input.shape.size()));
  }
  return run_onnx_inference(
      session, F32TensorView::contiguous(input.data.data(), {input.shape[0], input.shape[1], input.shape[2], input.shape[3]}),
      token);
}

}  // namespace ocr_engine
