// The one local OCR engine of the process and its lifecycle: the slot that
// holds it (`OCR_ENGINE_SLOT`), the build lock, the record of the last use
// (`OCR_LAST_USE_MS`), the flag of the unload watcher (`OCR_WATCHER_RUNNING`),
// and the operations around them:
//   - `get_or_load_ocr_engine` hands out the engine, building it on first use:
//     runtime library (resource folder, per-user folder or a verified
//     download, ort_runtime.h), model folder, configuration, build;
//   - `touch_ocr_engine` records a use and starts the "ocr-unload" watcher
//     when none runs;
//   - `ocr_memory_watch` is the watcher's body: every 600 s it unloads the
//     engine under commit pressure (load >= 0.9) or after 600000 ms idle.
// Lock order: build lock before slot lock; the slot lock is held only to look
// at, take or store the reference; the engine lock (inside the cell) is taken
// only by the local OCR job, with neither of the others held; the watcher
// takes only the slot lock.
//
// Callers: the warm-up thread (warmup.h) and the local OCR job (local_job.h).
// The clock, the sleep, the memory probe, the thread start and the loader's
// stages are hooks so that tests need neither ten minutes nor real models.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/ocr/poison_lock.h"
#include "core/result.h"
#include "ocr_engine/catalogue.h"
#include "ocr_engine/config.h"
#include "ocr_engine/engine.h"
#include "ocr_engine/error.h"
#include "ocr_engine/ocr.h"

namespace pelu::shell {
class App;
}

namespace pelu::ocr {

// The engine with its own lock (the engine lock), shared by counted reference.
struct OcrEngineCell {
  explicit OcrEngineCell(ocr_engine::OcrEngine built) : engine(std::move(built)) {}
  PoisonableMutex lock;
  ocr_engine::OcrEngine engine;
};
using SharedOcrEngine = std::shared_ptr<OcrEngineCell>;

struct OcrEngineSlot {
  PoisonableMutex lock;
  SharedOcrEngine engine;  // guarded by lock
};

// Process-wide state. The slot is made on first use (`ocr_engine_slot()`);
// `ocr_engine_slot_created()` tells whether that happened.
OcrEngineSlot& ocr_engine_slot();
bool ocr_engine_slot_created();
PoisonableMutex& ocr_engine_build_lock();
extern std::atomic<bool> ONNX_RUNTIME_READY;        // NOLINT(readability-identifier-naming)
extern std::atomic<std::uint64_t> OCR_LAST_USE_MS;  // NOLINT(readability-identifier-naming)
extern std::atomic<bool> OCR_WATCHER_RUNNING;       // NOLINT(readability-identifier-naming)

// Folder and file names.
inline constexpr const char kResourceOcrFolder[] = "resources/ocr-v6";
inline constexpr const char kUserModelFolder[] = "ocr-v6-models";
inline constexpr const char kOrtDylibPathVariable[] = "ORT_DYLIB_PATH";

// Watch constants.
inline constexpr std::chrono::seconds kWatchPeriod{600};
inline constexpr std::uint64_t kIdleLimitMs = 600000;
inline constexpr double kCommitThreshold = 0.9;

// What the lifecycle reads from the system, replaceable by tests.
struct OcrLifecycleHooks {
  // Wall-clock milliseconds since 1970; none while the clock reads earlier.
  std::function<std::optional<std::uint64_t>()> wall_clock_ms;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Commit load, 0..1 (0 when it cannot be read).
  std::function<double()> commit_load;
  // Starts a detached thread of that name running `body`; false when it
  // cannot be created.
  std::function<bool(const char* name, std::function<void()> body)> start_thread;
  // Allocator tuning: once before the first engine build, and after the
  // watcher has emptied the slot.
  std::function<void()> before_first_build;
  std::function<void()> after_unload;
};

// The stages of a build and of a run, replaceable by tests.
struct OcrLoaderHooks {
  std::function<ocr_engine::OcrResult<ocr_engine::OcrEngine>(ocr_engine::OcrConfig)> build_engine;
  std::function<ocr_engine::OcrStatus(const std::filesystem::path& model_dir)> ensure_model_assets;
  // Places the runtime library at the path; an error text otherwise.
  std::function<Status(const std::filesystem::path& destination)> download_runtime;
  // Checks a library found in the per-user folder before it is used.
  std::function<Status(const std::filesystem::path& library)> verify_user_library;
  std::function<ocr_engine::OcrResult<ocr_engine::OcrOutput>(const ocr_engine::OcrEngine&,
                                                             const ocr_engine::RgbImage&,
                                                             const ocr_engine::OcrCancelToken&,
                                                             const ocr_engine::OcrRunOptions&)>
      run_ocr;
};

OcrLifecycleHooks default_lifecycle_hooks();
OcrLoaderHooks default_loader_hooks();
// Replace the hooks (tests); an empty member keeps the default.
void set_lifecycle_hooks(OcrLifecycleHooks hooks);
void set_loader_hooks(OcrLoaderHooks hooks);
std::shared_ptr<const OcrLifecycleHooks> lifecycle_hooks();
std::shared_ptr<const OcrLoaderHooks> loader_hooks();
// Empties the slot, clears the flags, the lock marks and the last use, and
// restores the default hooks (tests).
void reset_ocr_engine_state();

// What a build needs of the application: its folders and identifier, taken
// from the handle once so that a loading thread holds no reference to it.
struct OcrFolders {
  std::optional<std::filesystem::path> resource_dir;     // beside the program
  std::optional<std::filesystem::path> local_data_dir;   // $XDG_DATA_HOME/<id>
  std::filesystem::path temp_dir;
  std::string identifier = "com.morvanta.pelu";
};
OcrFolders ocr_folders(const shell::App& app);

// The shipped resource folder "resources/ocr-v6" and the per-user folder:
// <local data>/ocr-v6-models, else a folder of this user alone under the
// temporary folder (made with mode 0700, owner and mode checked).
Result<std::filesystem::path> resource_ocr_folder(const OcrFolders& folders);
Result<std::filesystem::path> user_model_folder(const OcrFolders& folders);

// The engine configuration for a model folder (fixed values, bundle file names).
ocr_engine::OcrConfig make_ocr_config(const std::filesystem::path& model_dir);

// A new reference to the engine, building it when the slot is empty; blocks.
// Never call it on an async worker thread.
Result<SharedOcrEngine> get_or_load_ocr_engine(shell::App& app);
Result<SharedOcrEngine> get_or_load_ocr_engine(const OcrFolders& folders);

void touch_ocr_engine();

// The body of the "ocr-unload" thread.
void ocr_memory_watch();

// The commit load of a status: 1 - available / limit, 0 when the limit is 0 or
// the available amount exceeds it.
double commit_load_of(std::uint64_t limit, std::uint64_t available);

}  // namespace pelu::ocr
