// Walks every member of our declaration of the ONNX Runtime C table against
// the real library: each one is present, and each one is called with the
// signature we declared and does what it should.
#include "ocr_engine/ort_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ocr_engine/ort_runtime.h"
#include "ocr_engine/test_support.h"

namespace ocr_engine {
namespace {

using namespace ort;

// Fails the test on a non-null status and releases it.
#define ORT_OK(api, call)                                                  \
  do {                                                                     \
    OrtStatus* status_ = (call);                                           \
    ASSERT_EQ(status_, nullptr) << take_status_message(api, status_);      \
  } while (0)

// Opens the runtime twice and compares the results by pointer, so a second load or a second
// environment would fail here even if it reported the same version.
TEST(OrtApiTest, RuntimeOffersApiVersion24AndIsRelease1_27) {
  OCR_REQUIRE_RUNTIME();
  auto rt = runtime();
  ASSERT_TRUE(rt.ok()) << rt.error().alternate();
  EXPECT_EQ((*rt)->version, "1.27.0");
  EXPECT_NE((*rt)->env, nullptr);
  EXPECT_EQ(loaded_runtime(), *rt);
  auto again = runtime();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *rt);  // one runtime and environment per process
}

// Expands the member list once per entry, checking the pointer the library filled in and the place
// we declared for it. The table is an array of 8-byte function pointers, so position 10 must sit
// at byte offset 80; a member left out or swapped in our struct shifts the offsets and would call
// the wrong function.
TEST(OrtApiTest, EveryDeclaredMemberIsPresent) {
  OCR_REQUIRE_RUNTIME();
  auto rt = runtime();
  ASSERT_TRUE(rt.ok()) << rt.error().alternate();
  const Api& api = *(*rt)->api;
  // Collects each position so that a repeated one fails at its insert; the final size then guards
  // the length of the list, which has to change whenever a member is added or dropped.
  std::set<int> positions;
#define CHECK_MEMBER(name, position)                                                     \
  EXPECT_NE(reinterpret_cast<const void*>(api.name), nullptr) << #name;                \
  EXPECT_EQ(offsetof(Api, name), std::size_t{position} * 8) << #name;                  \
  EXPECT_TRUE(positions.insert(position).second) << #name;
  OCR_ENGINE_ORT_MEMBERS(CHECK_MEMBER)
#undef CHECK_MEMBER
  EXPECT_EQ(positions.size(), 58u);
}

// Runs in one fixed order because later calls use the handles that earlier ones made; ORT_OK ends
// the test at the first failure. What the runtime creates for us is released here, while const
// pointers obtained from another object are borrowed and end with their owner.
TEST(OrtApiTest, MembersBehaveAsDeclared) {
  OCR_REQUIRE_RUNTIME();
  auto rt = runtime();
  ASSERT_TRUE(rt.ok()) << rt.error().alternate();
  const Api& api = *(*rt)->api;

  // CreateStatus, GetErrorCode, GetErrorMessage, ReleaseStatus.
  OrtStatus* made = api.CreateStatus(ORT_RUNTIME_EXCEPTION, "probe message");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(api.GetErrorCode(made), ORT_RUNTIME_EXCEPTION);
  EXPECT_STREQ(api.GetErrorMessage(made), "probe message");
  api.ReleaseStatus(made);

  // CreateEnv, ReleaseEnv (a second environment is allowed by the runtime).
  OrtEnv* env = nullptr;
  ORT_OK(api, api.CreateEnv(ORT_LOGGING_LEVEL_ERROR, "probe", &env));
  api.ReleaseEnv(env);
  // From here on the sessions use the environment shared by the process. It belongs to the runtime
  // object, so it is not released at the end of this test.
  env = (*rt)->env;

  // Session options: every setter we use.
  OrtSessionOptions* options = nullptr;
  ORT_OK(api, api.CreateSessionOptions(&options));
  ORT_OK(api, api.SetSessionGraphOptimizationLevel(options, ORT_ENABLE_LAYOUT));
  ORT_OK(api, api.SetIntraOpNumThreads(options, 1));
  ORT_OK(api, api.SetInterOpNumThreads(options, 1));
  ORT_OK(api, api.SetSessionExecutionMode(options, ORT_SEQUENTIAL));
  ORT_OK(api, api.EnableCpuMemArena(options));
  // Both arena calls set the same switch, so the later one wins and the session below is created
  // with the arena off.
  ORT_OK(api, api.DisableCpuMemArena(options));

  // CreateSession on a missing file reports "no such file".
  OrtSession* missing = nullptr;
  // The failure is the expected result, so the status is kept and released by hand. The options
  // stay usable and serve the next session.
  OrtStatus* no_file = api.CreateSession(env, "/nonexistent/model.onnx", options, &missing);
  ASSERT_NE(no_file, nullptr);
  EXPECT_EQ(api.GetErrorCode(no_file), ORT_NO_SUCHFILE);
  api.ReleaseStatus(no_file);

  // CreateSessionFromArray and the description members on a two-output model.
  const std::string bytes = testing::read_file(testing::test_model("two_outputs"));
  ASSERT_FALSE(bytes.empty());
  OrtSession* session = nullptr;
  ORT_OK(api, api.CreateSessionFromArray(env, bytes.data(), bytes.size(), options, &session));
  // The session keeps what it needs from the options, so they can go as soon as it exists.
  api.ReleaseSessionOptions(options);
  std::size_t inputs = 0, outputs = 0;
  ORT_OK(api, api.SessionGetInputCount(session, &inputs));
  ORT_OK(api, api.SessionGetOutputCount(session, &outputs));
  EXPECT_EQ(inputs, 1u);
  EXPECT_EQ(outputs, 2u);
  OrtAllocator* allocator = nullptr;
  ORT_OK(api, api.GetAllocatorWithDefaultOptions(&allocator));
  char* name = nullptr;
  // The name is allocated with the allocator passed in and must be freed through the same one,
  // before the pointer is reused for the output name.
  ORT_OK(api, api.SessionGetInputName(session, 0, allocator, &name));
  EXPECT_STREQ(name, "x");
  ORT_OK(api, api.AllocatorFree(allocator, name));
  ORT_OK(api, api.SessionGetOutputName(session, 1, allocator, &name));
  EXPECT_STREQ(name, "second");
  ORT_OK(api, api.AllocatorFree(allocator, name));

  OrtTypeInfo* type_info = nullptr;
  ORT_OK(api, api.SessionGetInputTypeInfo(session, 0, &type_info));
  ONNXType kind{};
  ORT_OK(api, api.GetOnnxTypeFromTypeInfo(type_info, &kind));
  EXPECT_EQ(kind, ONNX_TYPE_TENSOR);
  // A view into type_info, not an object of its own: it has no release call, and type_info must
  // outlive every query made through it, including the symbolic names.
  const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
  ORT_OK(api, api.CastTypeInfoToTensorInfo(type_info, &tensor_info));
  ONNXTensorElementDataType element{};
  ORT_OK(api, api.GetTensorElementType(tensor_info, &element));
  EXPECT_EQ(element, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  std::size_t rank = 0;
  ORT_OK(api, api.GetDimensionsCount(tensor_info, &rank));
  // Asserted rather than expected, because the next calls fill arrays of exactly four entries.
  ASSERT_EQ(rank, 4u);
  int64_t dims[4];
  ORT_OK(api, api.GetDimensions(tensor_info, dims, 4));
  // A dimension of -1 is left open by the model; its symbolic name, "N" here, is read below. A
  // dimension without such a name gives an empty string, not null.
  EXPECT_EQ(dims[0], -1);
  EXPECT_EQ(dims[1], 3);
  const char* symbolic[4];
  ORT_OK(api, api.GetSymbolicDimensions(tensor_info, symbolic, 4));
  EXPECT_STREQ(symbolic[0], "N");
  EXPECT_STREQ(symbolic[3], "");
  api.ReleaseTypeInfo(type_info);
  ORT_OK(api, api.SessionGetOutputTypeInfo(session, 1, &type_info));
  api.ReleaseTypeInfo(type_info);

  // Memory infos, a tensor over our own buffer, a run, the output queries.
  OrtMemoryInfo* memory = nullptr;
  ORT_OK(api, api.CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory));
  const char* memory_name = nullptr;
  ORT_OK(api, api.MemoryInfoGetName(memory, &memory_name));
  EXPECT_STREQ(memory_name, "Cpu");
  api.ReleaseMemoryInfo(memory);
  ORT_OK(api, api.CreateMemoryInfo("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault, &memory));

  std::vector<float> data = {1, 2, 3, 4, 5, 6};
  const int64_t shape[] = {1, 3, 2, 1};
  OrtValue* input = nullptr;
  // The tensor borrows the vector's buffer instead of copying it, so data must stay alive and
  // unresized until input is released. The length is in bytes: 1 x 3 x 2 x 1 is 6 floats, or 24
  // bytes.
  ORT_OK(api, api.CreateTensorWithDataAsOrtValue(memory, data.data(), data.size() * sizeof(float), shape, 4,
                                                 ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input));
  api.ReleaseMemoryInfo(memory);
  int is_tensor = 0;
  ORT_OK(api, api.IsTensor(input, &is_tensor));
  EXPECT_EQ(is_tensor, 1);

  OrtRunOptions* run_options = nullptr;
  ORT_OK(api, api.CreateRunOptions(&run_options));
  const char* input_names[] = {"x"};
  const char* output_names[] = {"first", "second"};
  // Null entries ask the runtime to allocate the outputs; after a successful run they are ours to
  // release.
  OrtValue* results[2] = {nullptr, nullptr};
  // Setting the flag before the run makes the termination certain, without a second thread or any
  // timing. It stays set on the options, so it has to be cleared before they can serve the real
  // run.
  ORT_OK(api, api.RunOptionsSetTerminate(run_options));
  OrtStatus* terminated = api.Run(session, run_options, input_names, &input, 1, output_names, 2, results);
  ASSERT_NE(terminated, nullptr);
  EXPECT_EQ(api.GetErrorCode(terminated), ORT_FAIL);
  api.ReleaseStatus(terminated);
  ORT_OK(api, api.RunOptionsUnsetTerminate(run_options));
  ORT_OK(api, api.Run(session, run_options, input_names, &input, 1, output_names, 2, results));
  api.ReleaseRunOptions(run_options);

  ONNXType value_kind{};
  ORT_OK(api, api.GetValueType(results[1], &value_kind));
  EXPECT_EQ(value_kind, ONNX_TYPE_TENSOR);
  OrtTypeInfo* value_info = nullptr;
  ORT_OK(api, api.GetTypeInfo(results[1], &value_info));
  api.ReleaseTypeInfo(value_info);
  // Borrowed from the output value, so it is not released, unlike the shape info below, which is a
  // new object.
  const OrtMemoryInfo* value_memory = nullptr;
  ORT_OK(api, api.GetTensorMemoryInfo(results[1], &value_memory));
  ORT_OK(api, api.MemoryInfoGetName(value_memory, &memory_name));
  EXPECT_STREQ(memory_name, "Cpu");
  OrtTensorTypeAndShapeInfo* shape_info = nullptr;
  ORT_OK(api, api.GetTensorTypeAndShape(results[1], &shape_info));
  std::size_t count = 0;
  ORT_OK(api, api.GetTensorShapeElementCount(shape_info, &count));
  EXPECT_EQ(count, 6u);
  api.ReleaseTensorTypeAndShapeInfo(shape_info);
  void* out = nullptr;
  ORT_OK(api, api.GetTensorMutableData(results[1], &out));
  // The second output negates its input: the sixth element, 6, comes back as -6. The pointer leads
  // into the value's own memory and is read before the value is released.
  EXPECT_EQ(static_cast<float*>(out)[5], -6.0f);
  api.ReleaseValue(results[0]);
  api.ReleaseValue(results[1]);
  api.ReleaseValue(input);
  api.ReleaseSession(session);

  // The sequence and map queries, on the type info of a sequence output.
  const std::string seq_bytes = testing::read_file(testing::test_model("sequence_output"));
  OrtSessionOptions* plain = nullptr;
  ORT_OK(api, api.CreateSessionOptions(&plain));
  ORT_OK(api, api.CreateSessionFromArray(env, seq_bytes.data(), seq_bytes.size(), plain, &session));
  api.ReleaseSessionOptions(plain);
  ORT_OK(api, api.SessionGetOutputTypeInfo(session, 0, &type_info));
  ORT_OK(api, api.GetOnnxTypeFromTypeInfo(type_info, &kind));
  EXPECT_EQ(kind, ONNX_TYPE_SEQUENCE);
  const OrtSequenceTypeInfo* sequence = nullptr;
  ORT_OK(api, api.CastTypeInfoToSequenceTypeInfo(type_info, &sequence));
  ASSERT_NE(sequence, nullptr);
  OrtTypeInfo* element_info = nullptr;
  // The sequence view is borrowed from type_info, but the element type is a new object with its
  // own release.
  ORT_OK(api, api.GetSequenceElementType(sequence, &element_info));
  ORT_OK(api, api.GetOnnxTypeFromTypeInfo(element_info, &kind));
  EXPECT_EQ(kind, ONNX_TYPE_TENSOR);
  api.ReleaseTypeInfo(element_info);
  const OrtMapTypeInfo* map = nullptr;
  // A cast to the wrong kind is not an error: the status is null as on success, and only the null
  // result tells that the type is no map.
  ORT_OK(api, api.CastTypeInfoToMapTypeInfo(type_info, &map));
  EXPECT_EQ(map, nullptr);  // not a map
  // GetMapKeyType and GetMapValueType need a map type; none of our models
  // has one, so their presence is what EveryDeclaredMemberIsPresent checks.
  api.ReleaseTypeInfo(type_info);
  api.ReleaseSession(session);
}

}  // namespace
}  // namespace ocr_engine
