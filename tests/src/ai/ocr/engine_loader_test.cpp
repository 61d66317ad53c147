/*
 * Checks how a request for the OCR engine becomes a loaded engine, with counting fakes in place of
 * the build, model, download and library-check stages. A load first looks at the shared slot, then
 * takes the build lock, finds the runtime library and sets its environment variable, prepares the
 * models, builds, and records a use. The slot, the ready flag and the variable belong to the
 * process, so the fixture clears them around each test and gives each one its own temporary
 * folder. Tests that need a fresh start midway repeat the reset and install the fakes again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "ai/ocr/engine_slot.h"
#include "support/ocr_fakes.h"
#include "support/temp_dir.h"

namespace pelu::ocr {
namespace {

namespace fs = std::filesystem;
using pelu::testing::TempDir;

// Creates the parent folders first, since opening a stream does not. The stream is a temporary, so
// the file is flushed and closed when the statement ends. The one-byte default serves tests where
// only the file's presence matters.
void write_file(const fs::path& path, const std::string& bytes = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A loader whose stages count their calls and can be made to fail.
struct FakeLoader {
  std::atomic<int> builds{0}, ensures{0}, downloads{0}, verifies{0};
  // Guards the two path lists, which loads on several threads may append to. The tests read them
  // without it, after the calls have returned.
  std::mutex mutex;
  std::vector<fs::path> downloaded_to;
  std::vector<fs::path> built_from;  // the det model paths
  std::optional<std::string> download_error;
  std::optional<ocr_engine::OcrError> build_error;
  std::optional<ocr_engine::OcrError> ensure_error;
  bool library_verifies = true;
  // Runs inside the build hook after the call is counted, so a throw from here leaves the loader
  // in the middle of a build.
  std::function<void()> during_build;
};

// Each hook holds its own shared pointer to the fake, so the fake lives as long as the installed
// hooks. The error fields are read at call time, which lets a test change them between loads
// without installing again.
void install_loader(const std::shared_ptr<FakeLoader>& fake) {
  OcrLoaderHooks hooks;
  hooks.build_engine = [fake](ocr_engine::OcrConfig config) -> ocr_engine::OcrResult<ocr_engine::OcrEngine> {
    ++fake->builds;
    {
      std::lock_guard lock(fake->mutex);
      // The path is copied now because the config is moved into the engine further down.
      fake->built_from.push_back(config.det->model_path);
    }
    // Called after the inner block has released the fake's mutex, so a callback that throws or
    // blocks does not hold it.
    if (fake->during_build) fake->during_build();
    if (fake->build_error) return *fake->build_error;
    ocr_engine::OcrEngine engine;
    engine.config = std::move(config);
    return engine;
  };
  hooks.ensure_model_assets = [fake](const fs::path&) -> ocr_engine::OcrStatus {
    ++fake->ensures;
    if (fake->ensure_error) return *fake->ensure_error;
    return {};
  };
  hooks.download_runtime = [fake](const fs::path& destination) -> Status {
    ++fake->downloads;
    {
      std::lock_guard lock(fake->mutex);
      fake->downloaded_to.push_back(destination);
    }
    if (fake->download_error) return Err{*fake->download_error};
    // Leaves a real file at the destination, as a later load after a reset must find it in the
    // user folder. A failed download returns earlier and leaves nothing.
    write_file(destination, "library");
    return {};
  };
  hooks.verify_user_library = [fake](const fs::path&) -> Status {
    ++fake->verifies;
    if (!fake->library_verifies) return Err{"sha256 mismatch"};
    return {};
  };
  set_loader_hooks(std::move(hooks));
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_ocr_engine_state();
    // The watcher's start is still counted in threads_started, which the concurrency test relies
    // on.
    testing::install_lifecycle(lifecycle, /*run_threads=*/false);
    install_loader(loader);
    ::unsetenv(kOrtDylibPathVariable);
    folders.resource_dir = dir / "program";
    folders.local_data_dir = dir / "data";
    folders.temp_dir = dir / "tmp";
    // Only the temporary folder exists at the start. The resource and data folders are just paths
    // until a test or the loader creates them.
    fs::create_directories(folders.temp_dir);
  }
  void TearDown() override {
    reset_ocr_engine_state();
    ::unsetenv(kOrtDylibPathVariable);
  }
  fs::path resources() const { return *folders.resource_dir / "resources/ocr-v6"; }
  fs::path user_folder() const { return *folders.local_data_dir / "ocr-v6-models"; }
  // Tells an unset variable from one set to an empty string, a difference the loader has to
  // respect.
  std::string env() const {
    const char* value = std::getenv(kOrtDylibPathVariable);
    return value ? value : "<absent>";
  }

  TempDir dir;
  OcrFolders folders;
  std::shared_ptr<testing::FakeLifecycle> lifecycle = std::make_shared<testing::FakeLifecycle>();
  std::shared_ptr<FakeLoader> loader = std::make_shared<FakeLoader>();
};

// The threads that wait for the build lock must look at the slot again once they hold it; without
// that second look each would build its own engine and builds would reach 8.
TEST_F(Loader, ConcurrentFirstUsesBuildOnce) {
  std::vector<std::thread> threads;
  std::vector<SharedOcrEngine> got(8);
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto engine = get_or_load_ocr_engine(folders);
      // The vector has its full size before the threads start and each thread writes only its own
      // element, so no lock is needed.
      if (engine.ok()) got[i] = engine.value(); else ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(loader->builds.load(), 1);
  for (const auto& engine : got) EXPECT_EQ(engine, got[0]);
  // Every hand-out touched; the first touch armed the watcher.
  EXPECT_EQ(lifecycle->threads_started.load(), 1);
  EXPECT_EQ(OCR_LAST_USE_MS.load(), lifecycle->now_ms.load());

  // A later call takes the fast look: no file-system stage runs again.
  const int downloads = loader->downloads, ensures = loader->ensures;
  lifecycle->now_ms = 5'000'000;
  auto again = get_or_load_ocr_engine(folders);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), got[0]);
  EXPECT_EQ(loader->downloads.load(), downloads);
  EXPECT_EQ(loader->ensures.load(), ensures);
  // The fast look records a use too; otherwise an engine in steady use would count as idle.
  EXPECT_EQ(OCR_LAST_USE_MS.load(), 5'000'000u);
}

// A library in the resource folder comes before a download, and its full path goes into the
// variable.
TEST_F(Loader, RuntimeFromTheResourceFolderWithoutDownload) {
  write_file(resources() / "libonnxruntime.so.1");
  ASSERT_TRUE(get_or_load_ocr_engine(folders).ok());
  EXPECT_EQ(env(), (resources() / "libonnxruntime.so.1").string());
  EXPECT_EQ(loader->downloads.load(), 0);
  EXPECT_EQ(loader->verifies.load(), 0);  // shipped with the program: trusted
  EXPECT_TRUE(ONNX_RUNTIME_READY.load());
}

TEST_F(Loader, RuntimeDownloadedIntoTheUserFolderAndEnvironmentSetOnce) {
  ASSERT_TRUE(get_or_load_ocr_engine(folders).ok());
  ASSERT_EQ(loader->downloaded_to.size(), 1u);
  EXPECT_EQ(loader->downloaded_to[0], user_folder() / "libonnxruntime.so.1");
  EXPECT_EQ(env(), (user_folder() / "libonnxruntime.so.1").string());

  // After an unload the next build repeats the model stage, not the runtime stage.
  {
    // Emptying the slot by hand imitates the watcher's unload. The ready flag stays set, so the
    // second load goes back to the models and the build only.
    std::lock_guard lock(ocr_engine_slot().lock);
    ocr_engine_slot().engine.reset();
  }
  ASSERT_TRUE(get_or_load_ocr_engine(folders).ok());
  EXPECT_EQ(loader->builds.load(), 2);
  EXPECT_EQ(loader->ensures.load(), 2);
  EXPECT_EQ(loader->downloads.load(), 1);
}

// A variable that is set but empty counts as present as well. The library in the resource folder
// is there to be ignored: its path would show up in the variable if the loader overwrote it.
TEST_F(Loader, PresentVariableKeepsItsValue) {
  for (const char* value : {"", "/elsewhere/libonnxruntime.so.1"}) {
    // The second round needs a cleared ready flag and an empty slot, or the load would never reach
    // the runtime stage.
    reset_ocr_engine_state();
    testing::install_lifecycle(lifecycle, false);
    install_loader(loader);
    ::setenv(kOrtDylibPathVariable, value, 1);
    write_file(resources() / "libonnxruntime.so.1");
    ASSERT_TRUE(get_or_load_ocr_engine(folders).ok());
    EXPECT_EQ(env(), value);
    EXPECT_TRUE(ONNX_RUNTIME_READY.load());
  }
}

// A library found in the user folder goes through the check hook, and a mismatch leads to a
// download over it. The download does not pass through that hook, so verifies is 1 after the first
// load. After the reset the downloaded file is found, checked and accepted: verifies is 2 and
// downloads stays at 1.
TEST_F(Loader, UserLibraryIsCheckedBeforeUse) {
  write_file(user_folder() / "libonnxruntime.so.1", "planted");
  loader->library_verifies = false;
  ASSERT_TRUE(get_or_load_ocr_engine(folders).ok());
  EXPECT_EQ(loader->verifies.load(), 1);
  EXPECT_EQ(loader->downloads.load(), 1);  // replaced by a verified download

  reset_ocr_engine_state();
  testing::install_lifecycle(lifecycle, false);
  install_loader(loader);
  loader->library_verifies = true;
  ASSERT_TRUE(get_or_load_ocr_engine(folders).ok());
  EXPECT_EQ(loader->verifies.load(), 2);
  EXPECT_EQ(loader->downloads.load(), 1);
}

// Walks through the stages in order without a reset in between. Each part clears its error before
// the next, so the load gets one stage further, and the runtime stays ready once its stage has
// succeeded.
TEST_F(Loader, StageFailuresAndTheirTexts) {
  loader->download_error = "ort archive HTTP 404 Not Found";
  auto failed = get_or_load_ocr_engine(folders);
  EXPECT_EQ(failed.error(), "ort archive HTTP 404 Not Found");
  EXPECT_FALSE(ONNX_RUNTIME_READY.load());
  EXPECT_EQ(env(), "<absent>");
  EXPECT_FALSE(get_or_load_ocr_engine(folders).ok());
  EXPECT_EQ(loader->downloads.load(), 2);  // the next call downloads again
  EXPECT_EQ(OCR_LAST_USE_MS.load(), 0u);   // no touch on failure
  loader->download_error.reset();

  // Only the outer context reaches the caller, behind a prefix that names the stage; the inner
  // cause "HTTP 500" is left out of the text.
  loader->ensure_error = ocr_engine::OcrError::context("failed to prepare PP-OCRv6 small detection model",
                                                       ocr_engine::OcrError::message("HTTP 500"));
  EXPECT_EQ(get_or_load_ocr_engine(folders).error(),
            "v6 model download: failed to prepare PP-OCRv6 small detection model");
  EXPECT_TRUE(ONNX_RUNTIME_READY.load());
  loader->ensure_error.reset();

  loader->build_error = ocr_engine::OcrError::context("invalid OCR config", ocr_engine::OcrError::message("detail"));
  EXPECT_EQ(get_or_load_ocr_engine(folders).error(), "QuillOcr::new: invalid OCR config");
  loader->build_error.reset();

  // A file where the data folder should be.
  write_file(dir / "blocked", "file");
  // A plain file in the way makes creating the folder fail for every user, while permission bits
  // would not stop a privileged one.
  folders.local_data_dir = dir / "blocked";
  auto blocked = get_or_load_ocr_engine(folders);
  ASSERT_FALSE(blocked.ok());
  // Tests only the start of the text, since the rest comes from the system and can vary.
  EXPECT_EQ(blocked.error().rfind("mkdir ocr-v6-models: ", 0), 0u) << blocked.error();
  EXPECT_EQ(OCR_LAST_USE_MS.load(), 0u);
}

// The recognition model alone makes the loader choose the resource folder. The detection path then
// points there too although that file is missing, so the fault surfaces in the build, not as a
// download, and the user folder is never created.
TEST_F(Loader, ResourceModelsNeedOnlyTheRecognitionModel) {
  write_file(resources() / "libonnxruntime.so.1");
  write_file(resources() / "PP-OCRv6_rec_small.onnx");
  loader->build_error = ocr_engine::OcrError::context("failed to initialize detection stage",
                                                      ocr_engine::OcrError::message("no file"));
  EXPECT_EQ(get_or_load_ocr_engine(folders).error(), "QuillOcr::new: failed to initialize detection stage");
  EXPECT_EQ(loader->ensures.load(), 0);
  ASSERT_EQ(loader->built_from.size(), 1u);
  EXPECT_EQ(loader->built_from[0], resources() / "PP-OCRv6_det_small.onnx");
  EXPECT_FALSE(fs::exists(user_folder()));
}

// A marked build lock stops new builds, but an engine already in the slot is still served because
// the fast look needs only the slot lock. With a marked slot lock nothing can be read from or kept
// in the slot, so each call builds its own engine.
TEST_F(Loader, PoisonedLocks) {
  ocr_engine_build_lock().poison();
  EXPECT_EQ(get_or_load_ocr_engine(folders).error(), "engine build lock: poisoned lock: another task failed inside");
  {
    std::lock_guard lock(ocr_engine_slot().lock);
    ocr_engine_slot().engine = std::make_shared<OcrEngineCell>(ocr_engine::OcrEngine{});
  }
  EXPECT_TRUE(get_or_load_ocr_engine(folders).ok());  // the fast look still serves it

  reset_ocr_engine_state();
  testing::install_lifecycle(lifecycle, false);
  install_loader(loader);
  ocr_engine_slot().lock.poison();
  // Both results stay alive until the comparison, so the second engine cannot reuse the first
  // one's address and look equal.
  auto first = get_or_load_ocr_engine(folders);
  auto second = get_or_load_ocr_engine(folders);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.value(), second.value());  // built anew, never kept
  EXPECT_EQ(loader->builds.load(), 2);
}

// The exception reaches the caller unchanged, and leaving the build this way marks the build lock.
// The callback is removed before the second call, so that failure can come only from the lock.
TEST_F(Loader, AnExceptionInsideABuildMarksTheBuildLock) {
  loader->during_build = [] { throw std::runtime_error("boom"); };
  EXPECT_THROW((void)get_or_load_ocr_engine(folders), std::runtime_error);
  loader->during_build = nullptr;
  EXPECT_EQ(get_or_load_ocr_engine(folders).error(), "engine build lock: poisoned lock: another task failed inside");
}

// Without a data folder the models go under the temporary folder, in a directory named after the
// effective user id, which keeps users who share that folder apart. It must be open to its owner
// alone, mode 0700; the mask 0777 drops the file-type bits that stat adds.
TEST_F(Loader, PrivateFolderWithoutADataFolder) {
  folders.local_data_dir.reset();
  const fs::path base = folders.temp_dir / ("com.morvanta.pelu-" + std::to_string(::geteuid()));
  auto folder = user_model_folder(folders);
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value(), base / "ocr-v6-models");
  struct stat info {};
  ASSERT_EQ(::stat(base.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder others may write to, or a link planted in its place, is refused.
  ::chmod(base.c_str(), 0777);
  EXPECT_FALSE(user_model_folder(folders).ok());
  fs::remove_all(base);
  fs::create_directories(dir / "theirs");
  // The link's target exists and belongs to the same user, so neither a missing folder nor a
  // foreign owner can explain the refusal.
  fs::create_directory_symlink(dir / "theirs", base);
  EXPECT_FALSE(user_model_folder(folders).ok());
  EXPECT_FALSE(get_or_load_ocr_engine(folders).ok());
  EXPECT_EQ(loader->downloads.load(), 0);
}

// Pins the values handed to the engine, since a changed one would alter recognition without
// breaking the build. Nothing here creates /m: the model paths are only joined, and validation
// succeeds without the files.
TEST(OcrConfigValues, TheLoadersConfiguration) {
  auto config = make_ocr_config("/m");
  EXPECT_TRUE(config.pipeline.use_det && config.pipeline.use_cls && config.pipeline.use_rec);
  EXPECT_EQ(config.text_score, 0.5f);
  EXPECT_EQ(config.min_side_len, 30u);
  EXPECT_EQ(config.max_side_len, 4096u);
  EXPECT_EQ(config.min_height, 30u);
  EXPECT_EQ(config.width_height_ratio, 8.0f);
  EXPECT_EQ(config.det->model_path, fs::path("/m/PP-OCRv6_det_small.onnx"));
  EXPECT_EQ(config.det->limit_side_len, 736u);
  EXPECT_EQ(config.det->limit_type, ocr_engine::LimitType::ShortSide);
  EXPECT_EQ(config.det->max_candidates, 1000u);
  EXPECT_EQ(config.cls->model_path, fs::path("/m/ch_ppocr_mobile_v2.0_cls_mobile.onnx"));
  EXPECT_EQ(config.cls->labels, (std::vector<std::string>{"0", "180"}));
  EXPECT_EQ(config.cls->thresh, 0.9f);
  EXPECT_EQ(config.rec->model_path, fs::path("/m/PP-OCRv6_rec_small.onnx"));
  EXPECT_EQ(config.rec->dict_path, fs::path("/m/ppocrv6_dict.txt"));
  EXPECT_EQ(config.rec->image_shape, (std::array<std::uint64_t, 3>{3, 48, 320}));
  EXPECT_EQ(config.inference.intra_threads, 1u);
  EXPECT_FALSE(config.inference.parallel_execution);
  EXPECT_FALSE(config.inference.cpu_mem_arena);
  EXPECT_TRUE(ocr_engine::validate_ocr_config(config).ok());
}

}  // namespace
}  // namespace pelu::ocr
