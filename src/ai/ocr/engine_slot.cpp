/*
 * Keeps one OCR engine in a process-wide slot, builds it on demand and drops it when it is idle or
 * memory runs short. A request looks in the slot, then takes the build lock, settles the runtime
 * library and the model folder, builds the engine and stores it. Handing out an engine records the
 * time of use and makes sure a watcher thread runs, which later empties the same slot. Callers
 * hold shared references, so an unload does not destroy an engine in use. The build lock is taken
 * before the slot lock, and the clock, sleeping, downloads and builds go through replaceable
 * hooks.
 */
#include "ai/ocr/engine_slot.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "ai/ocr/ort_runtime.h"
#include "core/file_read.h"
#include "ocr_engine/allocator.h"
#include "platform/memory_status.h"
#include "shell/shell.h"

namespace pelu::ocr {

// Set once the library path is settled, so later builds skip that stage; unloading the engine
// leaves it set.
std::atomic<bool> ONNX_RUNTIME_READY{false};        // NOLINT(readability-identifier-naming)
// Wall-clock milliseconds of the last use; 0 means no use is recorded, which rules out an idle
// unload.
std::atomic<std::uint64_t> OCR_LAST_USE_MS{0};      // NOLINT(readability-identifier-naming)
// The claim to be the watcher: whoever changes it from false to true may start or go on watching.
// The watcher gives it up before each check and then tries to take it back.
std::atomic<bool> OCR_WATCHER_RUNNING{false};       // NOLINT(readability-identifier-naming)

namespace {

namespace fs = std::filesystem;

// Lets the unload ask whether a slot exists without creating one by asking.
std::atomic<bool> g_slot_created{false};
// Makes the heap tuning run before the first build only, even when that build then fails.
std::atomic<bool> g_allocator_tuned{false};

// The detached threads (warm-up, unload watcher) may still run while the
// process exits, so the state they reach is made once and never destroyed.
struct HookState {
  // Guards both pointers. The hook sets themselves are const and shared, so a thread goes on using
  // the set it fetched after another one is installed.
  std::mutex mutex;
  std::shared_ptr<const OcrLifecycleHooks> lifecycle;
  std::shared_ptr<const OcrLoaderHooks> loader;
};
HookState& hook_state() {
  static HookState& state = *new HookState;
  return state;
}

std::string poisoned(std::string_view step) { return std::string(step) + std::string(kPoisonedLockText); }

bool path_exists(const fs::path& path) {
  // The error_code overload does not throw on a failed query; a path that cannot be examined
  // counts as absent.
  std::error_code error;
  return fs::exists(path, error) && !error;
}

std::optional<std::uint64_t> system_wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which would become a huge number when cast to
  // unsigned.
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

// Any failure to read or parse the figures reports a load of 0, so it cannot set off an unload for
// memory pressure.
double system_commit_load() {
  auto text = read_whole_file("/proc/meminfo");
  if (!text) return 0;
  auto status = platform::parse_meminfo(*text);
  if (!status.ok()) return 0;
  return commit_load_of(status->limit, status->available);
}

// Returns false when the system cannot create the thread. The name is kept as a bare pointer and
// used by the thread until it ends, so it must be a string literal or live as long. Linux accepts
// at most 15 characters for a thread name.
bool start_named_thread(const char* name, std::function<void()> body) {
  try {
    std::thread thread([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      // An exception leaving a thread's function would end the process through std::terminate, so
      // it is logged here instead.
      try {
        body();
      } catch (const std::exception& failure) {
        std::fprintf(stderr, "[ocr] %s thread failed: %s\n", name, failure.what());
      } catch (...) {
        std::fprintf(stderr, "[ocr] %s thread failed\n", name);
      }
    });
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The per-user library is checked against the pinned digest before it is used.
Status verify_user_library_default(const fs::path& library) {
  return verify_runtime_library(library, built_in_ort_settings().library_sha256);
}

// Replaces each empty hook by its default, because calling an empty std::function throws. A hook
// added to either struct needs its line in the matching specialisation below.
template <class Hooks>
void fill_missing(Hooks& hooks, const Hooks& defaults);

template <>
void fill_missing(OcrLifecycleHooks& hooks, const OcrLifecycleHooks& defaults) {
  if (!hooks.wall_clock_ms) hooks.wall_clock_ms = defaults.wall_clock_ms;
  if (!hooks.sleep) hooks.sleep = defaults.sleep;
  if (!hooks.commit_load) hooks.commit_load = defaults.commit_load;
  if (!hooks.start_thread) hooks.start_thread = defaults.start_thread;
  if (!hooks.before_first_build) hooks.before_first_build = defaults.before_first_build;
  if (!hooks.after_unload) hooks.after_unload = defaults.after_unload;
}

template <>
void fill_missing(OcrLoaderHooks& hooks, const OcrLoaderHooks& defaults) {
  if (!hooks.build_engine) hooks.build_engine = defaults.build_engine;
  if (!hooks.ensure_model_assets) hooks.ensure_model_assets = defaults.ensure_model_assets;
  if (!hooks.download_runtime) hooks.download_runtime = defaults.download_runtime;
  if (!hooks.verify_user_library) hooks.verify_user_library = defaults.verify_user_library;
  if (!hooks.run_ocr) hooks.run_ocr = defaults.run_ocr;
}

// Installs the defaults on first use and returns a shared reference, so the hooks are called
// without holding the state's mutex.
std::shared_ptr<const OcrLifecycleHooks> current_lifecycle() {
  HookState& state = hook_state();
  std::lock_guard lock(state.mutex);
  if (!state.lifecycle) state.lifecycle = std::make_shared<const OcrLifecycleHooks>(default_lifecycle_hooks());
  return state.lifecycle;
}

std::shared_ptr<const OcrLoaderHooks> current_loader() {
  HookState& state = hook_state();
  std::lock_guard lock(state.mutex);
  if (!state.loader) state.loader = std::make_shared<const OcrLoaderHooks>(default_loader_hooks());
  return state.loader;
}

// A new reference from the slot, or none when it is empty or its lock marked.
SharedOcrEngine look_in_slot() {
  OcrEngineSlot& slot = ocr_engine_slot();
  PoisonGuard guard(slot.lock);
  if (guard.poisoned()) return nullptr;
  // The reference is copied while the guard is still held; from then on it keeps the engine alive
  // even if the slot is emptied.
  return slot.engine;
}

// Whether the idle unload is due: a recorded use, a clock at or after 1970
// and at least 600000 ms since the use (a clock set back counts as 0).
bool idle_unload_due(const OcrLifecycleHooks& hooks) {
  const std::uint64_t last = OCR_LAST_USE_MS.load();
  const std::optional<std::uint64_t> now = hooks.wall_clock_ms();
  if (last == 0 || !now) return false;
  const std::uint64_t elapsed = *now > last ? *now - last : 0;
  // With a last use at 1000000, a clock at 1600000 is the first at which the unload is due.
  return elapsed >= kIdleLimitMs;
}

// Empties the slot for memory pressure or idleness. Pressure ignores the time of the last use.
void unload_engine(const OcrLifecycleHooks& hooks, bool for_pressure, double load) {
  if (!ocr_engine_slot_created()) return;
  OcrEngineSlot& slot = ocr_engine_slot();
  {
    PoisonGuard guard(slot.lock);
    if (guard.poisoned()) return;
    // Asked again under the lock, because a use may have been recorded since the watcher's own
    // check.
    if (!for_pressure && !idle_unload_due(hooks)) return;
    // Destroys the engine here when no recognition holds it.
    slot.engine.reset();
    if (for_pressure) {
      std::fprintf(stderr, "[memwatch] early OCR unload at %lld%% commit\n", std::llround(load * 100.0));
    } else {
      std::fprintf(stderr, "[ocr] engine idle-unloaded (%d min)\n", 10);
    }
  }
  // Runs after the slot lock is released, so returning memory does not hold up a thread looking
  // for the engine. If a recognition still holds a reference, the engine itself goes later, when
  // that reference is dropped.
  hooks.after_unload();
}

// The runtime stage: the library from the resource folder (trusted as part of
// the installation), else from the per-user folder when it matches the pinned
// digest, else downloaded there; then ORT_DYLIB_PATH, set only when absent.
Status settle_runtime(const OcrFolders& folders, const OcrLoaderHooks& loader) {
  fs::path library;
  auto resources = resource_ocr_folder(folders);
  if (resources.ok() && path_exists(*resources / kRuntimeLibraryFileName)) {
    library = *resources / kRuntimeLibraryFileName;
  } else {
    auto user = user_model_folder(folders);
    if (!user.ok()) return Err{user.error()};
    library = *user / kRuntimeLibraryFileName;
    // The digest is checked only for a file that exists; a missing file goes straight to the
    // download.
    const bool usable = path_exists(library) && loader.verify_user_library(library).ok();
    if (!usable) {
      // A missing library, or one that does not match the pinned digest, is
      // (re)placed by a verified download.
      auto downloaded = loader.download_runtime(library);
      if (!downloaded.ok()) return downloaded;
    }
  }
  if (std::getenv(kOrtDylibPathVariable) == nullptr) ::setenv(kOrtDylibPathVariable, library.c_str(), 0);
  // Set last, so a failure above leaves the flag false and the next load attempt goes through the
  // stage again.
  ONNX_RUNTIME_READY.store(true);
  return {};
}

// The recognition model's file marks the resource folder as the one to use. Otherwise the per-user
// folder is created and its models ensured, and each error text names the step that failed.
Result<fs::path> settle_model_folder(const OcrFolders& folders, const OcrLoaderHooks& loader) {
  auto resources = resource_ocr_folder(folders);
  if (resources.ok() && path_exists(*resources / ocr_engine::ppocrv6_small().rec.asset.file_name)) return *resources;
  auto user = user_model_folder(folders);
  if (!user.ok()) return Err{"mkdir ocr-v6-models: " + user.error()};
  std::error_code error;
  // An already existing folder is no error here.
  fs::create_directories(*user, error);
  if (error) return Err{"mkdir ocr-v6-models: " + error.message()};
  auto ensured = loader.ensure_model_assets(*user);
  if (!ensured.ok()) return Err{"v6 model download: " + ensured.error().plain()};
  return *user;
}

// Steps 4 to 9 of a build, with the build lock held.
Result<SharedOcrEngine> build_and_store(const OcrFolders& folders) {
  // One hook set is held for the whole build, so a replacement made meanwhile cannot mix two sets.
  const auto loader = current_loader();
  if (!ONNX_RUNTIME_READY.load()) {
    auto runtime = settle_runtime(folders, *loader);
    if (!runtime.ok()) return Err{runtime.take_error()};
  }
  auto model_dir = settle_model_folder(folders, *loader);
  if (!model_dir.ok()) return Err{model_dir.take_error()};

  // exchange returns the old value, so one caller alone sees false and runs the hook, which must
  // come before the engine allocates its memory.
  if (!g_allocator_tuned.exchange(true)) current_lifecycle()->before_first_build();
  auto built = loader->build_engine(make_ocr_config(*model_dir));
  if (!built.ok()) return Err{"QuillOcr::new: " + built.error().plain()};

  auto cell = std::make_shared<OcrEngineCell>(std::move(built).value());
  {
    OcrEngineSlot& slot = ocr_engine_slot();
    PoisonGuard guard(slot.lock);
    // With a marked slot lock the engine is not kept, but the caller still receives it through
    // cell.
    if (!guard.poisoned()) slot.engine = cell;
  }
  // Recorded after the build, so the time spent downloading and building does not count as idle.
  touch_ocr_engine();
  return cell;
}

}  // namespace

OcrEngineSlot& ocr_engine_slot() {
  static OcrEngineSlot& slot = *new OcrEngineSlot;  // never destroyed, as hook_state()
  g_slot_created.store(true);
  return slot;
}

bool ocr_engine_slot_created() { return g_slot_created.load(); }

// Separate from the slot lock, which is held only briefly: a build may include a download, and the
// watcher can still reach the slot while it runs.
PoisonableMutex& ocr_engine_build_lock() {
  static PoisonableMutex& lock = *new PoisonableMutex;  // never destroyed, as hook_state()
  return lock;
}

// The used share of the limit, from 0 to 1: a limit of 16 with 4 available gives 0.75. A zero
// limit, or more available than the limit, gives 0 instead of a division by zero or a negative
// share.
double commit_load_of(std::uint64_t limit, std::uint64_t available) {
  if (limit == 0) return 0;
  const double total = static_cast<double>(limit);
  const double avail = static_cast<double>(available);
  if (avail > total) return 0;
  return 1.0 - avail / total;
}

OcrLifecycleHooks default_lifecycle_hooks() {
  OcrLifecycleHooks hooks;
  hooks.wall_clock_ms = system_wall_clock_ms;
  hooks.sleep = [](std::chrono::milliseconds period) { std::this_thread::sleep_for(period); };
  hooks.commit_load = system_commit_load;
  hooks.start_thread = start_named_thread;
  // The heap keeps the large tensors of the model runs (set once before the
  // first build) and gives the memory back after an unload.
  hooks.before_first_build = [] { (void)ocr_engine::keep_model_memory_in_heap(); };
  hooks.after_unload = ocr_engine::release_model_memory;
  return hooks;
}

OcrLoaderHooks default_loader_hooks() {
  OcrLoaderHooks hooks;
  hooks.build_engine = [](ocr_engine::OcrConfig config) { return ocr_engine::build_ocr_engine(std::move(config)); };
  hooks.ensure_model_assets = [](const fs::path& model_dir) {
    return ocr_engine::ensure_model_assets(model_dir, ocr_engine::ppocrv6_small(), /*offline=*/false);
  };
  hooks.download_runtime = [](const fs::path& destination) {
    return download_onnx_runtime(destination, built_in_ort_settings());
  };
  hooks.verify_user_library = verify_user_library_default;
  hooks.run_ocr = [](const ocr_engine::OcrEngine& engine, const ocr_engine::RgbImage& image,
                     const ocr_engine::OcrCancelToken& token, const ocr_engine::OcrRunOptions& options) {
    return ocr_engine::run_ocr(engine, image, token, options);
  };
  return hooks;
}

void set_lifecycle_hooks(OcrLifecycleHooks hooks) {
  // A caller may set just the hooks it wants to replace; the others become the defaults, not the
  // ones installed before.
  fill_missing(hooks, default_lifecycle_hooks());
  HookState& state = hook_state();
  std::lock_guard lock(state.mutex);
  // The whole set is swapped at once. A watcher already running keeps the set it fetched at its
  // start.
  state.lifecycle = std::make_shared<const OcrLifecycleHooks>(std::move(hooks));
}

void set_loader_hooks(OcrLoaderHooks hooks) {
  fill_missing(hooks, default_loader_hooks());
  HookState& state = hook_state();
  std::lock_guard lock(state.mutex);
  state.loader = std::make_shared<const OcrLoaderHooks>(std::move(hooks));
}

std::shared_ptr<const OcrLifecycleHooks> lifecycle_hooks() { return current_lifecycle(); }
std::shared_ptr<const OcrLoaderHooks> loader_hooks() { return current_loader(); }

// Brings the state back to that of a fresh process. The engine is dropped even when the slot lock
// is marked, since the guard is not asked here, and the cleared hooks are replaced by the defaults
// at their next use.
void reset_ocr_engine_state() {
  {
    OcrEngineSlot& slot = ocr_engine_slot();
    PoisonGuard guard(slot.lock);
    slot.engine.reset();
    slot.lock.clear_mark_for_tests();
  }
  ocr_engine_build_lock().clear_mark_for_tests();
  ONNX_RUNTIME_READY.store(false);
  OCR_LAST_USE_MS.store(0);
  OCR_WATCHER_RUNNING.store(false);
  g_allocator_tuned.store(false);
  HookState& state = hook_state();
  std::lock_guard lock(state.mutex);
  state.lifecycle.reset();
  state.loader.reset();
}

OcrFolders ocr_folders(const shell::App& app) {
  OcrFolders folders;
  folders.resource_dir = app.paths().resource_dir;
  folders.local_data_dir = app.paths().app_local_data_dir;
  folders.temp_dir = app.paths().temp_dir;
  // An empty identifier leaves the one OcrFolders starts with, so the private folder's name keeps
  // its first part.
  if (!app.context().identifier.empty()) folders.identifier = app.context().identifier;
  return folders;
}

Result<fs::path> resource_ocr_folder(const OcrFolders& folders) {
  // An empty path counts as unknown, because joining to it would give a path relative to the
  // working directory.
  if (!folders.resource_dir || folders.resource_dir->empty()) return Err{"the application's resource folder is unknown"};
  return *folders.resource_dir / kResourceOcrFolder;
}

Result<fs::path> user_model_folder(const OcrFolders& folders) {
  if (folders.local_data_dir && !folders.local_data_dir->empty()) return *folders.local_data_dir / kUserModelFolder;
  // No data folder: a folder of this user alone under the temporary folder,
  // never one another local user could have made.
  const uid_t uid = ::geteuid();
  // Identifier "app" and user 1000 give "app-1000", so users who share a temporary folder get
  // different names.
  const fs::path base = folders.temp_dir / (folders.identifier + "-" + std::to_string(uid));
  // An existing folder is accepted for now; its owner and mode are checked below.
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    return Err{"private folder " + base.string() + ": " + std::strerror(errno)};
  }
  struct stat info {};
  // lstat does not follow a symbolic link, so a link under this name is seen as a link and refused
  // as not being a folder.
  if (::lstat(base.c_str(), &info) != 0) return Err{"private folder " + base.string() + ": " + std::strerror(errno)};
  // The mask 077 picks the rights of group and others: 0700 leaves 0 and passes, while 0755 leaves
  // 055 and is refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0) {
    return Err{"private folder " + base.string() + " is not a folder of this user alone (mode 0700)"};
  }
  return base / kUserModelFolder;
}

// Joins the fixed limits of this application with the paths and parameters of the model bundle.
// The files are only named here; settle_model_folder must have settled the folder first.
ocr_engine::OcrConfig make_ocr_config(const fs::path& model_dir) {
  const ocr_engine::ModelBundle& bundle = ocr_engine::ppocrv6_small();
  ocr_engine::OcrConfig config;
  config.pipeline = {true, true, true};
  config.text_score = 0.5f;
  config.min_side_len = 30;
  config.max_side_len = 4096;
  config.min_height = 30;
  config.width_height_ratio = 8.0f;

  ocr_engine::DetConfig det;
  det.model_path = model_dir / bundle.det.asset.file_name;
  det.max_candidates = bundle.det.max_candidates;
  det.limit_side_len = bundle.det.limit_side_len;
  det.limit_type = ocr_engine::LimitType::ShortSide;
  det.mean = bundle.det.mean;
  det.std = bundle.det.std;
  det.thresh = bundle.det.thresh;
  det.box_thresh = bundle.det.box_thresh;
  det.unclip_ratio = bundle.det.unclip_ratio;
  det.min_size = bundle.det.min_size;
  config.det = std::move(det);

  ocr_engine::ClsConfig cls;
  cls.model_path = model_dir / bundle.cls.asset.file_name;
  cls.labels = bundle.cls.labels;
  cls.image_shape = bundle.cls.image_shape;
  cls.batch_size = bundle.cls.batch_size;
  cls.thresh = bundle.cls.thresh;
  config.cls = std::move(cls);

  ocr_engine::RecConfig rec;
  rec.model_path = model_dir / bundle.rec.asset.file_name;
  rec.dict_path = model_dir / bundle.rec.dict.file_name;
  rec.image_shape = bundle.rec.image_shape;
  rec.batch_size = bundle.rec.batch_size;
  config.rec = std::move(rec);

  config.inference.intra_threads = 1;
  config.inference.inter_threads = 1;
  config.inference.parallel_execution = false;
  // Without the arena the tensors come from the ordinary heap, which the before_first_build and
  // after_unload hooks manage.
  config.inference.cpu_mem_arena = false;
  config.inference.execution_provider = ocr_engine::ExecutionProvider::Cpu;
  return config;
}

Result<SharedOcrEngine> get_or_load_ocr_engine(shell::App& app) { return get_or_load_ocr_engine(ocr_folders(app)); }

Result<SharedOcrEngine> get_or_load_ocr_engine(const OcrFolders& folders) {
  // The usual path: a loaded engine is served without the build lock, so it stays available while
  // that lock is held or marked.
  if (SharedOcrEngine engine = look_in_slot()) {
    touch_ocr_engine();
    return engine;
  }
  PoisonGuard build_guard(ocr_engine_build_lock());
  if (build_guard.poisoned()) return Err{poisoned("engine build lock: ")};
  // Another thread may have finished a build while this one waited for the lock; without the
  // second look the engine would be built twice.
  if (SharedOcrEngine engine = look_in_slot()) {
    touch_ocr_engine();
    return engine;
  }
  return build_and_store(folders);
}

// Records a use and starts a watcher when none holds the claim.
void touch_ocr_engine() {
  const auto hooks = current_lifecycle();
  // A clock that gives no time stores 0, so the engine is not unloaded as idle until a later use
  // records a time.
  OCR_LAST_USE_MS.store(hooks->wall_clock_ms().value_or(0));
  bool idle = false;
  // Of several threads arriving together, one changes the flag and starts the thread; the others
  // leave.
  if (!OCR_WATCHER_RUNNING.compare_exchange_strong(idle, true)) return;
  if (!hooks->start_thread("ocr-unload", [] { ocr_memory_watch(); })) {
    // Gives the claim back so that the next use tries to start the thread again.
    OCR_WATCHER_RUNNING.store(false);
    std::fputs("[ocr] unload timer not started — engine stays resident\n", stderr);
  }
}

// Body of the watcher thread: sleeps for a period, checks the memory load and then the idle time,
// and ends after an unload attempt or when another watcher has taken over.
void ocr_memory_watch() {
  const auto hooks = current_lifecycle();
  for (;;) {
    hooks->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kWatchPeriod));
    // Given up before the checks, so a use that arrives during them or during the unload can start
    // a new watcher. Were it cleared only on return, an engine stored just before would be left
    // without one.
    OCR_WATCHER_RUNNING.store(false);
    // Keeps a hook's value within the range of a share: 1.2 counts as 1.
    const double load = std::clamp(hooks->commit_load(), 0.0, 1.0);
    if (load >= kCommitThreshold) {
      unload_engine(*hooks, /*for_pressure=*/true, load);
      return;
    }
    if (idle_unload_due(*hooks)) {
      unload_engine(*hooks, /*for_pressure=*/false, load);
      return;
    }
    bool idle = false;
    // Takes the claim back for the next round. If a use has started another watcher meanwhile, the
    // exchange fails and this thread ends, so the two do not both go on.
    if (!OCR_WATCHER_RUNNING.compare_exchange_strong(idle, true)) return;
  }
}

}  // namespace pelu::ocr
