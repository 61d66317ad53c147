/*
 * Loads the ONNX Runtime library on first use and keeps one API table and environment for the
 * whole process. runtime() returns the published pointer or, under a lock, calls load(), which
 * finds the library, requests the API version, creates the environment and registers the pooled
 * allocator. Failure to register that allocator is only recorded in the Runtime, not treated as an
 * error.
 */
#include "ocr_engine/ort_runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "ocr_engine/allocator.h"
#include "ocr_engine/ort_api.h"

namespace ocr_engine::ort {
namespace {

constexpr const char* kDefaultLibraryName = "libonnxruntime.so.1";

std::mutex load_lock;
std::atomic<const Runtime*> loaded{nullptr};

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path, which makes resolve_library skip the lookup beside the
  // executable.
  return ec ? std::filesystem::path() : exe.parent_path();
}

// The name to hand to dlopen: a relative name that exists beside the
// executable becomes that file, anything else goes unchanged.
std::string resolve_library(const std::string& name) {
  // With the executable in /opt/app, "libonnxruntime.so.1" becomes "/opt/app/libonnxruntime.so.1"
  // if that file exists. Otherwise the bare name lets dlopen use its normal search path.
  std::filesystem::path path(name);
  if (path.is_relative()) {
    const auto dir = executable_dir();
    std::error_code ec;
    if (!dir.empty()) {
      auto beside = dir / path;
      if (std::filesystem::exists(beside, ec)) return beside.string();
    }
  }
  return name;
}

bool valid_utf8(std::string_view text, std::string& problem) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length, and 0 marks a byte that can't start one. For "caf"
    // followed by a lone 0xC3, the length is 2 but only one byte remains, so byte 3 is reported.
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > text.size()) {
      problem = "invalid utf-8 sequence starting at byte " + std::to_string(i);
      return false;
    }
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        problem = "invalid utf-8 sequence starting at byte " + std::to_string(i);
        return false;
      }
    }
    i += len;
  }
  return true;
}

// The CPU allocator the environment shares with the sessions: the model
// memory pool. Its memory description lives as long as the process.
struct PooledAllocator {
  // Must stay the first member: the address of the whole object is passed to the runtime as an
  // OrtAllocator.
  AllocatorFunctions functions;
  const OrtMemoryInfo* info;
};

PooledAllocator pooled{{kAllocatorFunctionsVersion,
                        [](OrtAllocator*, size_t size) { return allocate_model_memory(size); },
                        [](OrtAllocator*, void* block) { free_model_memory(block); },
                        [](const OrtAllocator*) { return pooled.info; }},
                       nullptr};

bool register_pooled_allocator(const Api& api, OrtEnv* env) {
  OrtMemoryInfo* info = nullptr;
  if (OrtStatus* status = api.CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &info)) {
    api.ReleaseStatus(status);
    return false;
  }
  // Set before registration, because the info callback returns this field when the runtime asks
  // for it.
  pooled.info = info;  // never released: the environment refers to it
  if (OrtStatus* status = api.RegisterAllocator(env, reinterpret_cast<OrtAllocator*>(&pooled))) {
    api.ReleaseStatus(status);
    return false;
  }
  return true;
}

OcrResult<const Runtime*> load() {
  const char* env_path = std::getenv("ORT_DYLIB_PATH");
  // An empty variable counts as unset.
  const std::string name = (env_path != nullptr && *env_path != '\0') ? env_path : kDefaultLibraryName;
  const std::string file = resolve_library(name);
  // The library stays loaded for the life of the process.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return OcrError::message("failed to load ONNX Runtime library " + file + ": " + (why ? why : "unknown error"));
  }
  auto get_api_base = reinterpret_cast<GetApiBaseFn>(dlsym(library, "OrtGetApiBase"));
  if (get_api_base == nullptr) {
    return OcrError::message("ONNX Runtime library " + file + " has no OrtGetApiBase entry");
  }
  const ApiBase* base = get_api_base();
  const char* version = base && base->GetVersionString ? base->GetVersionString() : nullptr;
  // GetApi returns null when the library doesn't support the requested version.
  const Api* api = base ? base->GetApi(kApiVersion) : nullptr;
  if (api == nullptr) {
    return OcrError::message("ONNX Runtime " + std::string(version ? version : "(unknown version)") + " at " + file +
                             " does not offer C API version " + std::to_string(kApiVersion));
  }
  OrtEnv* env = nullptr;
  if (OrtStatus* status = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "pelu-ocr", &env)) {
    return OcrError::runtime(take_status_message(*api, status));
  }
  // Deliberately never freed: one runtime and one environment per process.
  auto* runtime = new Runtime{api, env, version ? version : "", register_pooled_allocator(*api, env)};
  return static_cast<const Runtime*>(runtime);
}

}  // namespace

OcrResult<const Runtime*> runtime() {
  if (const auto* ready = loaded.load(std::memory_order_acquire)) return ready;
  std::lock_guard lock(load_lock);
  // Another thread may have finished loading while this one waited for the lock.
  if (const auto* ready = loaded.load(std::memory_order_acquire)) return ready;
  auto result = load();
  // Only success is stored, so a later call tries again after a failure. The release store pairs
  // with the acquire loads, so readers see a fully built Runtime.
  if (result) loaded.store(*result, std::memory_order_release);
  return result;
}

// Never triggers a load; returns null until runtime() has succeeded.
const Runtime* loaded_runtime() { return loaded.load(std::memory_order_acquire); }

// Consumes the status, which must not be used afterwards. A null status gives an empty string.
std::string take_status_message(const Api& api, OrtStatus* status) {
  if (status == nullptr) return {};
  const char* message = api.GetErrorMessage(status);
  // Copied before the release, because the message belongs to the status.
  std::string text = message ? message : "";
  api.ReleaseStatus(status);
  std::string problem;
  if (!valid_utf8(text, problem)) return "(failed to convert UTF-8: " + problem + ")";
  return text;
}

}  // namespace ocr_engine::ort
