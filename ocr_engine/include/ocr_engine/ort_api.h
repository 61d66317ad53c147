// Our own declarations of the part of the ONNX Runtime C API that the OCR
// engine uses: the opaque handle types, the enums and the function table
// `Api` (the runtime's `OrtApi`) up to the last member we call. Members we do
// not call are placeholders that keep every position. Each declared member's
// byte offset is checked at compile time, and the tests walk every declared
// member against the real library.
//
// Only ort_runtime.cpp, inference.cpp and cancel.cpp (and the tests) include
// this; everything else sees ocr_engine's own types.
#pragma once

#include <cstddef>
#include <cstdint>

// Reaches ONNX Runtime through function pointers read from its loaded library. Control starts at
// ApiBase, whose GetApi hands back the Api table; the table's functions then make an environment,
// session options and a session, and Run turns input values into output values. The handle types
// stay incomplete here, so they can only be held by pointer, and those the caller comes to own are
// ended by the Release function of the same name. A function returning OrtStatus* gives null on
// success; any other status belongs to the caller, who reads it and then passes it to
// ReleaseStatus.
struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;
struct OrtAllocator;
struct OrtMapTypeInfo;
struct OrtSequenceTypeInfo;

namespace ocr_engine::ort {

// The C enums are int-sized and signed.
enum OrtErrorCode : int {
  // The fixed int type lets the enum hold a code that is not listed here, so a switch over it
  // needs a default branch.
  ORT_OK = 0, ORT_FAIL = 1, ORT_INVALID_ARGUMENT = 2, ORT_NO_SUCHFILE = 3, ORT_NO_MODEL = 4,
  ORT_ENGINE_ERROR = 5, ORT_RUNTIME_EXCEPTION = 6, ORT_INVALID_PROTOBUF = 7, ORT_MODEL_LOADED = 8,
  ORT_NOT_IMPLEMENTED = 9, ORT_INVALID_GRAPH = 10, ORT_EP_FAIL = 11,
};
// The levels rise with severity, and the one given to CreateEnv is a threshold: messages below it
// are dropped.
enum OrtLoggingLevel : int {
  ORT_LOGGING_LEVEL_VERBOSE = 0, ORT_LOGGING_LEVEL_INFO = 1, ORT_LOGGING_LEVEL_WARNING = 2,
  ORT_LOGGING_LEVEL_ERROR = 3, ORT_LOGGING_LEVEL_FATAL = 4,
};
// Only the element types the engine names are listed. GetTensorElementType may report other
// numbers, which the int base type holds unchanged, so compare with the wanted type and treat the
// rest as unsupported.
enum ONNXTensorElementDataType : int {
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
};
// The kind decides which cast applies: tensor, sequence and map each have their own CastTypeInfoTo
// function in the table.
enum ONNXType : int {
  ONNX_TYPE_UNKNOWN = 0, ONNX_TYPE_TENSOR = 1, ONNX_TYPE_SEQUENCE = 2, ONNX_TYPE_MAP = 3, ONNX_TYPE_OPAQUE = 4,
  ONNX_TYPE_SPARSETENSOR = 5, ONNX_TYPE_OPTIONAL = 6,
};
// The numbers are not contiguous: ORT_ENABLE_ALL is 99, so a level cannot be found by counting up
// from the one before it.
enum GraphOptimizationLevel : int {
  ORT_DISABLE_ALL = 0, ORT_ENABLE_BASIC = 1, ORT_ENABLE_EXTENDED = 2, ORT_ENABLE_LAYOUT = 3, ORT_ENABLE_ALL = 99,
};
// Sequential mode runs the graph's nodes one after another, which leaves the inter-op thread count
// without effect; parallel mode is what uses it.
enum ExecutionMode : int { ORT_SEQUENTIAL = 0, ORT_PARALLEL = 1 };
// An arena allocator keeps freed memory for reuse, while a device allocator passes requests
// straight on.
enum OrtAllocatorType : int { OrtInvalidAllocator = -1, OrtDeviceAllocator = 0, OrtArenaAllocator = 1 };
enum OrtMemType : int { OrtMemTypeCPUInput = -2, OrtMemTypeCPUOutput = -1, OrtMemTypeDefault = 0 };

// The C API version we request; the library must offer it.
inline constexpr std::uint32_t kApiVersion = 24;

// The runtime's function table, positions 0 to 194.
struct Api {
  // Makes a status from our own code, for callbacks that must report failure to the runtime. The
  // message is copied into it.
  OrtStatus* (*CreateStatus)(OrtErrorCode code, const char* message);  // 0
  OrtErrorCode (*GetErrorCode)(const OrtStatus* status);  // 1
  // The text lives inside the status, so it must be copied before ReleaseStatus is called.
  const char* (*GetErrorMessage)(const OrtStatus* status);  // 2
  // The environment has to outlive every session created from it.
  OrtStatus* (*CreateEnv)(OrtLoggingLevel level, const char* log_id, OrtEnv** out);  // 3
  // A placeholder is a data pointer, as wide as a function pointer on the 64-bit targets the
  // asserts below require. Removing one would shift every later member, and calls would then land
  // in the wrong function.
  void* unused_4;
  void* unused_5;
  void* unused_6;
  // The path is made of plain char, which fits the runtime's path type outside Windows; on Windows
  // that type is wchar_t.
  OrtStatus* (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options, OrtSession** out);  // 7
  // Takes the model from memory; model_data_length counts bytes.
  OrtStatus* (*CreateSessionFromArray)(const OrtEnv* env, const void* model_data, size_t model_data_length, const OrtSessionOptions* options, OrtSession** out);  // 8
  // Names and values are matched by index, so input_names[i] labels inputs[i]. A null entry in
  // outputs asks the runtime to allocate that value, which the caller then releases with
  // ReleaseValue; the array must therefore be set to null beforehand unless it holds prepared
  // values. Null run_options means the defaults.
  OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names, const OrtValue* const* inputs, size_t input_count, const char* const* output_names, size_t output_count, OrtValue** outputs);  // 9
  // Options are read while a session is being created, so the setters below must come before
  // CreateSession, and the options may be released after it.
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);  // 10
  void* unused_11;
  void* unused_12;
  OrtStatus* (*SetSessionExecutionMode)(OrtSessionOptions* options, ExecutionMode mode);  // 13
  void* unused_14;
  void* unused_15;
  void* unused_16;
  void* unused_17;
  // The arena is on by default, so this call matters only after a DisableCpuMemArena on the same
  // options.
  OrtStatus* (*EnableCpuMemArena)(OrtSessionOptions* options);  // 18
  OrtStatus* (*DisableCpuMemArena)(OrtSessionOptions* options);  // 19
  void* unused_20;
  void* unused_21;
  void* unused_22;
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, GraphOptimizationLevel level);  // 23
  // Threads used inside one operator; 0 leaves the number to the runtime.
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads);  // 24
  OrtStatus* (*SetInterOpNumThreads)(OrtSessionOptions* options, int threads);  // 25
  void* unused_26;
  void* unused_27;
  void* unused_28;
  void* unused_29;
  // The count bounds the index of the name and type queries below: with 2 inputs the valid indexes
  // are 0 and 1.
  OrtStatus* (*SessionGetInputCount)(const OrtSession* session, size_t* out);  // 30
  OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, size_t* out);  // 31
  void* unused_32;
  // Gives the caller a new type info, to be ended with ReleaseTypeInfo once everything cast from
  // it is no longer used.
  OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession* session, size_t index, OrtTypeInfo** out);  // 33
  OrtStatus* (*SessionGetOutputTypeInfo)(const OrtSession* session, size_t index, OrtTypeInfo** out);  // 34
  void* unused_35;
  // The name is allocated with the allocator passed in and must go back through AllocatorFree with
  // that same allocator, not through free or delete.
  OrtStatus* (*SessionGetInputName)(const OrtSession* session, size_t index, OrtAllocator* allocator, char** out);  // 36
  OrtStatus* (*SessionGetOutputName)(const OrtSession* session, size_t index, OrtAllocator* allocator, char** out);  // 37
  void* unused_38;
  OrtStatus* (*CreateRunOptions)(OrtRunOptions** out);  // 39
  void* unused_40;
  void* unused_41;
  void* unused_42;
  void* unused_43;
  void* unused_44;
  void* unused_45;
  // May be called from another thread while Run is busy with these options, which is why the
  // options must stay alive until Run has returned. The run then ends early with a failed status.
  OrtStatus* (*RunOptionsSetTerminate)(OrtRunOptions* options);  // 46
  // The terminate flag stays set until this call, so options reused without it would stop the next
  // run too.
  OrtStatus* (*RunOptionsUnsetTerminate)(OrtRunOptions* options);  // 47
  void* unused_48;
  // Wraps the caller's buffer without copying it, so the buffer must outlive the value, and
  // ReleaseValue does not free it. data_length is in bytes while shape_length counts dimensions: a
  // float tensor of shape 1 x 3 x 48 x 320 has 46080 elements, thus 184320 bytes and a
  // shape_length of 4.
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, size_t data_length, const int64_t* shape, size_t shape_length, ONNXTensorElementDataType type, OrtValue** out);  // 49
  OrtStatus* (*IsTensor)(const OrtValue* value, int* out);  // 50
  // The pointer leads into the value's own storage and dies with it, so results must be read or
  // copied before ReleaseValue.
  OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);  // 51
  void* unused_52;
  void* unused_53;
  void* unused_54;
  // The result is a view into type_info, not a new object: it must not be released, and it ends
  // with type_info. It is null when the type is not a tensor.
  OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo* type_info, const OrtTensorTypeAndShapeInfo** out);  // 55
  OrtStatus* (*GetOnnxTypeFromTypeInfo)(const OrtTypeInfo* type_info, ONNXType* out);  // 56
  void* unused_57;
  void* unused_58;
  void* unused_59;
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, ONNXTensorElementDataType* out);  // 60
  // Ask this first and size the arrays for the two dimension queries below by the answer.
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, size_t* out);  // 61
  // A dimension the model leaves open is reported as -1 in a session's type info, so check for
  // negatives before multiplying.
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, int64_t* dims, size_t dims_length);  // 62
  OrtStatus* (*GetSymbolicDimensions)(const OrtTensorTypeAndShapeInfo* info, const char** dims, size_t dims_length);  // 63
  // The product of the dimensions, for example 2 x 40 x 100 = 8000 elements; it is not a byte
  // count.
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, size_t* out);  // 64
  // Unlike the cast from a type info, this makes a new object that the caller ends with
  // ReleaseTensorTypeAndShapeInfo.
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);  // 65
  OrtStatus* (*GetTypeInfo)(const OrtValue* value, OrtTypeInfo** out);  // 66
  OrtStatus* (*GetValueType)(const OrtValue* value, ONNXType* out);  // 67
  OrtStatus* (*CreateMemoryInfo)(const char* name, OrtAllocatorType allocator_type, int id, OrtMemType mem_type, OrtMemoryInfo** out);  // 68
  // The result describes CPU memory for CreateTensorWithDataAsOrtValue and is owned by the caller
  // until ReleaseMemoryInfo.
  OrtStatus* (*CreateCpuMemoryInfo)(OrtAllocatorType allocator_type, OrtMemType mem_type, OrtMemoryInfo** out);  // 69
  void* unused_70;
  OrtStatus* (*MemoryInfoGetName)(const OrtMemoryInfo* info, const char** out);  // 71
  void* unused_72;
  void* unused_73;
  void* unused_74;
  void* unused_75;
  OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* block);  // 76
  void* unused_77;
  // Hands out the runtime's own shared allocator, which the caller must not release.
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);  // 78
  void* unused_79;
  void* unused_80;
  void* unused_81;
  void* unused_82;
  void* unused_83;
  void* unused_84;
  void* unused_85;
  void* unused_86;
  void* unused_87;
  void* unused_88;
  void* unused_89;
  void* unused_90;
  void* unused_91;
  // The Release functions return nothing, so they need no status check. Release sessions before
  // the environment they were created from.
  void (*ReleaseEnv)(OrtEnv* env);  // 92
  void (*ReleaseStatus)(OrtStatus* status);  // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo* info);  // 94
  void (*ReleaseSession)(OrtSession* session);  // 95
  void (*ReleaseValue)(OrtValue* value);  // 96
  void (*ReleaseRunOptions)(OrtRunOptions* options);  // 97
  void (*ReleaseTypeInfo)(OrtTypeInfo* type_info);  // 98
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* info);  // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions* options);  // 100
  void* unused_101;
  void* unused_102;
  // Map and sequence casts give views owned by type_info, as the tensor cast does, so neither has
  // a Release function here.
  OrtStatus* (*CastTypeInfoToMapTypeInfo)(const OrtTypeInfo* type_info, const OrtMapTypeInfo** out);  // 103
  OrtStatus* (*CastTypeInfoToSequenceTypeInfo)(const OrtTypeInfo* type_info, const OrtSequenceTypeInfo** out);  // 104
  OrtStatus* (*GetMapKeyType)(const OrtMapTypeInfo* map_info, ONNXTensorElementDataType* out);  // 105
  // The value type is a new type info and needs its own ReleaseTypeInfo, although map_info itself
  // is only a view.
  OrtStatus* (*GetMapValueType)(const OrtMapTypeInfo* map_info, OrtTypeInfo** out);  // 106
  OrtStatus* (*GetSequenceElementType)(const OrtSequenceTypeInfo* sequence_info, OrtTypeInfo** out);  // 107
  void* unused_108;
  void* unused_109;
  void* unused_110;
  void* unused_111;
  void* unused_112;
  void* unused_113;
  void* unused_114;
  void* unused_115;
  void* unused_116;
  void* unused_117;
  void* unused_118;
  void* unused_119;
  void* unused_120;
  void* unused_121;
  void* unused_122;
  void* unused_123;
  void* unused_124;
  void* unused_125;
  void* unused_126;
  void* unused_127;
  void* unused_128;
  void* unused_129;
  // Settings without a function of their own go in as text pairs, such as
  // "session.use_env_allocators", which makes a session take the environment's registered
  // allocators.
  OrtStatus* (*AddSessionConfigEntry)(OrtSessionOptions* options, const char* key, const char* value);  // 130
  void* unused_131;
  void* unused_132;
  void* unused_133;
  void* unused_134;
  void* unused_135;
  void* unused_136;
  void* unused_137;
  void* unused_138;
  void* unused_139;
  void* unused_140;
  void* unused_141;
  void* unused_142;
  void* unused_143;
  void* unused_144;
  void* unused_145;
  void* unused_146;
  void* unused_147;
  void* unused_148;
  void* unused_149;
  void* unused_150;
  void* unused_151;
  void* unused_152;
  void* unused_153;
  void* unused_154;
  void* unused_155;
  void* unused_156;
  void* unused_157;
  void* unused_158;
  void* unused_159;
  void* unused_160;
  void* unused_161;
  void* unused_162;
  void* unused_163;
  void* unused_164;
  void* unused_165;
  void* unused_166;
  void* unused_167;
  void* unused_168;
  void* unused_169;
  void* unused_170;
  void* unused_171;
  void* unused_172;
  void* unused_173;
  void* unused_174;
  void* unused_175;
  // The runtime keeps the pointer rather than a copy, so the allocator must stay valid for as long
  // as the environment may use it.
  OrtStatus* (*RegisterAllocator)(OrtEnv* env, OrtAllocator* allocator);  // 176
  void* unused_177;
  void* unused_178;
  void* unused_179;
  void* unused_180;
  void* unused_181;
  void* unused_182;
  void* unused_183;
  void* unused_184;
  void* unused_185;
  void* unused_186;
  void* unused_187;
  void* unused_188;
  void* unused_189;
  void* unused_190;
  void* unused_191;
  void* unused_192;
  void* unused_193;
  // The memory info belongs to the value and must not be released; MemoryInfoGetName can read from
  // it where the tensor lives.
  OrtStatus* (*GetTensorMemoryInfo)(const OrtValue* value, const OrtMemoryInfo** out);  // 194
};

// The runtime's OrtAllocator as an allocator of our own fills it in: a
// version and three functions. A version below 18 tells the runtime that no
// later member (Reserve and those after it) exists.
struct AllocatorFunctions {
  // Must stay first, since the runtime reads it to learn which of the later members it may touch.
  std::uint32_t version;
  void* (*Alloc)(OrtAllocator* self, size_t size);
  // Receives only the block, not its size, so an allocator that needs the size has to record it
  // itself.
  void (*Free)(OrtAllocator* self, void* block);
  // The runtime reads the returned info without taking ownership, so it must live as long as the
  // allocator.
  const OrtMemoryInfo* (*Info)(const OrtAllocator* self);
};
// 17 is the highest value that still lies below the limit of 18 described above; raising it would
// make the runtime read members that AllocatorFunctions does not have.
inline constexpr std::uint32_t kAllocatorFunctionsVersion = 17;

// The entry point of the library. GetApi returns null when the library is too old for the
// requested version, so its result must be tested before the first call through the table.
struct ApiBase {
  const Api* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

using GetApiBaseFn = const ApiBase* (*)();

// Each offset is the position times 8, the size of a pointer, so Run at position 9 must sit at
// byte 72. A 32-bit build stops here. The asserts prove places, not parameter lists, so a changed
// signature has to be compared with the runtime's header by hand.
static_assert(offsetof(Api, CreateStatus) == 0 * 8);
static_assert(offsetof(Api, GetErrorCode) == 1 * 8);
static_assert(offsetof(Api, GetErrorMessage) == 2 * 8);
static_assert(offsetof(Api, CreateEnv) == 3 * 8);
static_assert(offsetof(Api, CreateSession) == 7 * 8);
static_assert(offsetof(Api, CreateSessionFromArray) == 8 * 8);
static_assert(offsetof(Api, Run) == 9 * 8);
static_assert(offsetof(Api, CreateSessionOptions) == 10 * 8);
static_assert(offsetof(Api, SetSessionExecutionMode) == 13 * 8);
static_assert(offsetof(Api, EnableCpuMemArena) == 18 * 8);
static_assert(offsetof(Api, DisableCpuMemArena) == 19 * 8);
static_assert(offsetof(Api, SetSessionGraphOptimizationLevel) == 23 * 8);
static_assert(offsetof(Api, SetIntraOpNumThreads) == 24 * 8);
static_assert(offsetof(Api, SetInterOpNumThreads) == 25 * 8);
static_assert(offsetof(Api, SessionGetInputCount) == 30 * 8);
static_assert(offsetof(Api, SessionGetOutputCount) == 31 * 8);
static_assert(offsetof(Api, SessionGetInputTypeInfo) == 33 * 8);
static_assert(offsetof(Api, SessionGetOutputTypeInfo) == 34 * 8);
static_assert(offsetof(Api, SessionGetInputName) == 36 * 8);
static_assert(offsetof(Api, SessionGetOutputName) == 37 * 8);
static_assert(offsetof(Api, CreateRunOptions) == 39 * 8);
static_assert(offsetof(Api, RunOptionsSetTerminate) == 46 * 8);
static_assert(offsetof(Api, RunOptionsUnsetTerminate) == 47 * 8);
static_assert(offsetof(Api, CreateTensorWithDataAsOrtValue) == 49 * 8);
static_assert(offsetof(Api, IsTensor) == 50 * 8);
static_assert(offsetof(Api, GetTensorMutableData) == 51 * 8);
static_assert(offsetof(Api, CastTypeInfoToTensorInfo) == 55 * 8);
static_assert(offsetof(Api, GetOnnxTypeFromTypeInfo) == 56 * 8);
static_assert(offsetof(Api, GetTensorElementType) == 60 * 8);
static_assert(offsetof(Api, GetDimensionsCount) == 61 * 8);
static_assert(offsetof(Api, GetDimensions) == 62 * 8);
static_assert(offsetof(Api, GetSymbolicDimensions) == 63 * 8);
static_assert(offsetof(Api, GetTensorShapeElementCount) == 64 * 8);
static_assert(offsetof(Api, GetTensorTypeAndShape) == 65 * 8);
static_assert(offsetof(Api, GetTypeInfo) == 66 * 8);
static_assert(offsetof(Api, GetValueType) == 67 * 8);
static_assert(offsetof(Api, CreateMemoryInfo) == 68 * 8);
static_assert(offsetof(Api, CreateCpuMemoryInfo) == 69 * 8);
static_assert(offsetof(Api, MemoryInfoGetName) == 71 * 8);
static_assert(offsetof(Api, AllocatorFree) == 76 * 8);
static_assert(offsetof(Api, GetAllocatorWithDefaultOptions) == 78 * 8);
static_assert(offsetof(Api, ReleaseEnv) == 92 * 8);
static_assert(offsetof(Api, ReleaseStatus) == 93 * 8);
static_assert(offsetof(Api, ReleaseMemoryInfo) == 94 * 8);
static_assert(offsetof(Api, ReleaseSession) == 95 * 8);
static_assert(offsetof(Api, ReleaseValue) == 96 * 8);
static_assert(offsetof(Api, ReleaseRunOptions) == 97 * 8);
static_assert(offsetof(Api, ReleaseTypeInfo) == 98 * 8);
static_assert(offsetof(Api, ReleaseTensorTypeAndShapeInfo) == 99 * 8);
static_assert(offsetof(Api, ReleaseSessionOptions) == 100 * 8);
static_assert(offsetof(Api, CastTypeInfoToMapTypeInfo) == 103 * 8);
static_assert(offsetof(Api, CastTypeInfoToSequenceTypeInfo) == 104 * 8);
static_assert(offsetof(Api, GetMapKeyType) == 105 * 8);
static_assert(offsetof(Api, GetMapValueType) == 106 * 8);
static_assert(offsetof(Api, GetSequenceElementType) == 107 * 8);
static_assert(offsetof(Api, AddSessionConfigEntry) == 130 * 8);
static_assert(offsetof(Api, RegisterAllocator) == 176 * 8);
static_assert(offsetof(Api, GetTensorMemoryInfo) == 194 * 8);
// 195 pointers make 1560 bytes. This catches a member added after position 194, which no offset
// assert would notice. The runtime's real table may be longer, so use it through its pointer and
// never copy it by this size.
static_assert(sizeof(Api) == 195 * 8);
static_assert(sizeof(ApiBase) == 16);
// The 4-byte version is followed by 4 bytes of padding, which puts the first function pointer at
// 8.
static_assert(offsetof(AllocatorFunctions, Alloc) == 8);
static_assert(offsetof(AllocatorFunctions, Free) == 16);
static_assert(offsetof(AllocatorFunctions, Info) == 24);

// Every declared member with its position: X(name, position).
#define OCR_ENGINE_ORT_MEMBERS(X) \
  X(CreateStatus, 0) \
  X(GetErrorCode, 1) \
  X(GetErrorMessage, 2) \
  X(CreateEnv, 3) \
  X(CreateSession, 7) \
  X(CreateSessionFromArray, 8) \
  X(Run, 9) \
  X(CreateSessionOptions, 10) \
  X(SetSessionExecutionMode, 13) \
  X(EnableCpuMemArena, 18) \
  X(DisableCpuMemArena, 19) \
  X(SetSessionGraphOptimizationLevel, 23) \
  X(SetIntraOpNumThreads, 24) \
  X(SetInterOpNumThreads, 25) \
  X(SessionGetInputCount, 30) \
  X(SessionGetOutputCount, 31) \
  X(SessionGetInputTypeInfo, 33) \
  X(SessionGetOutputTypeInfo, 34) \
  X(SessionGetInputName, 36) \
  X(SessionGetOutputName, 37) \
  X(CreateRunOptions, 39) \
  X(RunOptionsSetTerminate, 46) \
  X(RunOptionsUnsetTerminate, 47) \
  X(CreateTensorWithDataAsOrtValue, 49) \
  X(IsTensor, 50) \
  X(GetTensorMutableData, 51) \
  X(CastTypeInfoToTensorInfo, 55) \
  X(GetOnnxTypeFromTypeInfo, 56) \
  X(GetTensorElementType, 60) \
  X(GetDimensionsCount, 61) \
  X(GetDimensions, 62) \
  X(GetSymbolicDimensions, 63) \
  X(GetTensorShapeElementCount, 64) \
  X(GetTensorTypeAndShape, 65) \
  X(GetTypeInfo, 66) \
  X(GetValueType, 67) \
  X(CreateMemoryInfo, 68) \
  X(CreateCpuMemoryInfo, 69) \
  X(MemoryInfoGetName, 71) \
  X(AllocatorFree, 76) \
  X(GetAllocatorWithDefaultOptions, 78) \
  X(ReleaseEnv, 92) \
  X(ReleaseStatus, 93) \
  X(ReleaseMemoryInfo, 94) \
  X(ReleaseSession, 95) \
  X(ReleaseValue, 96) \
  X(ReleaseRunOptions, 97) \
  X(ReleaseTypeInfo, 98) \
  X(ReleaseTensorTypeAndShapeInfo, 99) \
  X(ReleaseSessionOptions, 100) \
  X(CastTypeInfoToMapTypeInfo, 103) \
  X(CastTypeInfoToSequenceTypeInfo, 104) \
  X(GetMapKeyType, 105) \
  X(GetMapValueType, 106) \
  X(GetSequenceElementType, 107) \
  X(AddSessionConfigEntry, 130) \
  X(RegisterAllocator, 176) \
  X(GetTensorMemoryInfo, 194)

}  // namespace ocr_engine::ort
