// The process-wide ONNX Runtime: the library, its C API table and the one
// environment every session refers to. Made on first use, never unloaded.
// The environment is given a CPU allocator over allocate_model_memory and
// free_model_memory (allocator.h), which sessions without their own arena use.
//
// The library is the file named by ORT_DYLIB_PATH when that is set and not
// empty, else "libonnxruntime.so.1"; a relative name is tried first in the
// folder of the program's executable, then handed to the system's library
// search unchanged. A failed load is not remembered: the next use tries again
// (the engine loader may have placed the library in between).
#pragma once

#include <string>

#include "ocr_engine/error.h"

struct OrtEnv;
struct OrtStatus;

namespace ocr_engine::ort {

struct Api;

struct Runtime {
  const Api* api = nullptr;
  OrtEnv* env = nullptr;
  std::string version;  // the library's release, e.g. "1.27.0"
  // Whether the environment holds the model memory pool's allocator
  // (allocator.h) for sessions that ask for it ("session.use_env_allocators").
  bool pooled_allocator = false;
};

// Loads the library and creates the environment on the first call; safe when
// several threads arrive at once.
OcrResult<const Runtime*> runtime();

// The runtime when it has been loaded, else null. Never loads anything.
const Runtime* loaded_runtime();

// The text of a failed call's status (the status is released), with invalid
// UTF-8 reported as "(failed to convert UTF-8: ...)".
std::string take_status_message(const Api& api, OrtStatus* status);

}  // namespace ocr_engine::ort
