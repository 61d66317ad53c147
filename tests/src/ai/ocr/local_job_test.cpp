/*
 * Runs whole OCR jobs on tiny made-up captures, with recognition replaced by a hook that returns
 * what the test has put in `output`. A job gets the engine from the loader, passes the pixels on
 * without their alpha bytes, runs recognition under the engine's lock, filters the lines into
 * segments and writes a timing line. The hooks point back to the fixture: a test sets errors,
 * callbacks and results in its fields before a job and reads what the hook saw afterwards.
 * TearDown therefore resets the engine state while those fields still exist.
 */
#include "ai/ocr/local_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "ai/ocr/engine_slot.h"
#include "support/ocr_fakes.h"
#include "support/headless_app.h"

namespace pelu::ocr {
namespace {

using ocr_engine::OcrTextItem;

// The default box spans x 10 to 50 and y 5 to 25, which gives the 40 x 20 rectangle the first test
// expects.
OcrTextItem item(std::string text, float score, ocr_engine::TextBox box = {{{10, 5}, {50, 5}, {50, 25}, {10, 25}}}) {
  return OcrTextItem{std::move(text), box, score};
}

// Pixel i holds i, i + 1, i + 2 and the alpha, so swapped channels or shifted pixels show up in
// the result. The values wrap after 255.
CaptureImage image_of(std::uint32_t width, std::uint32_t height, std::uint8_t alpha = 255) {
  CaptureImage image{width, height, {}};
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < image.pixels.size() / 4; ++i) {
    image.pixels[i * 4] = std::uint8_t(i);
    image.pixels[i * 4 + 1] = std::uint8_t(i + 1);
    image.pixels[i * 4 + 2] = std::uint8_t(i + 2);
    image.pixels[i * 4 + 3] = alpha;
  }
  return image;
}

class LocalJob : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_ocr_engine_state();
    testing::install_lifecycle(lifecycle, /*run_threads=*/false);
    OcrLoaderHooks hooks;
    hooks.build_engine = [this](ocr_engine::OcrConfig) -> ocr_engine::OcrResult<ocr_engine::OcrEngine> {
      // Read on each build, so a test can make one load fail and let the next succeed.
      if (load_error) return ocr_engine::OcrError::message(*load_error);
      return ocr_engine::OcrEngine{};
    };
    hooks.ensure_model_assets = [](const std::filesystem::path&) -> ocr_engine::OcrStatus { return {}; };
    hooks.download_runtime = [](const std::filesystem::path&) -> Status { return {}; };
    hooks.run_ocr = [this](const ocr_engine::OcrEngine&, const ocr_engine::RgbImage& rgb,
                           const ocr_engine::OcrCancelToken&, const ocr_engine::OcrRunOptions& options)
        -> ocr_engine::OcrResult<ocr_engine::OcrOutput> {
      // Counts the runs that are inside the hook together; max_running above 1 would mean that two
      // jobs overlapped.
      const int now = ++running;
      max_running = std::max(max_running.load(), now);
      // These two fields have no lock of their own. Jobs share one engine, and its lock keeps
      // their runs apart.
      seen = rgb;
      seen_sizing = options.detection_sizing;
      if (during_run) during_run();
      --running;
      if (run_error) return ocr_engine::OcrError::context(*run_error, ocr_engine::OcrError::message("cause"));
      return output;
    };
    set_loader_hooks(std::move(hooks));
  }
  void TearDown() override { reset_ocr_engine_state(); }

  std::shared_ptr<testing::FakeLifecycle> lifecycle = std::make_shared<testing::FakeLifecycle>();
  pelu::testing::HeadlessApp app;
  std::optional<std::string> load_error;
  std::optional<std::string> run_error;
  // Called in the middle of a recognition; tests use it to sleep, to throw or to move the clock.
  std::function<void()> during_run;
  ocr_engine::OcrOutput output;
  ocr_engine::RgbImage seen;
  std::optional<ocr_engine::DetectionSizing> seen_sizing;
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
};

// Five of the nine items survive. Blank texts, scores below 0.5 and boxes without height are
// dropped; exactly 0.5 stays, and so does NaN, for which a "less than 0.5" test is false. Kept
// texts are not trimmed, and the timing line counts all nine lines, before the filter.
TEST_F(LocalJob, FiltersAndTimingLine) {
  output.items = {
      item(" ", 0.99f),
      item("  abc ", 0.7f),
      item("half", 0.5f),
      item("nine", 0.93f),
      item("low", 0.4999f),
      item("nan", std::nanf("")),
      item("flat", 0.99f, {{{0, 7}, {30, 7}, {30, 7}, {0, 7}}}),
      item("turned", 0.8f, {{{0, 10}, {10, 0}, {20, 10}, {10, 20}}}),
      item("\u3000", 0.99f),  // ideographic space: Unicode white space
  };
  // The detection figure is a sum: 1.2 + 10.4 + 0.5 = 12.1, printed as 12. Halves round up, so 2.5
  // becomes 3 and 45.5 becomes 46; rounding halves to even would print 2 for the first.
  output.timings.det_preprocess_ms = 1.2;
  output.timings.det_inference_ms = 10.4;
  output.timings.det_postprocess_ms = 0.5;
  output.timings.cls_inference_ms = 2.5;
  output.timings.rec_inference_ms = 30.49;
  output.timings.total_ms = 45.5;

  ::testing::internal::CaptureStderr();
  auto segments = run_local_ocr_job(app.app(), image_of(4, 2));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(segments.ok()) << segments.error();
  EXPECT_EQ(err, "[ocr-timing] 4x2 det=12ms cls=3ms rec=30ms total=46ms lines=9\n");

  std::vector<std::string> texts;
  for (const auto& s : *segments) texts.push_back(s.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"  abc ", "half", "nine", "nan", "turned"}));
  const OcrSegment& first = segments->front();
  EXPECT_FLOAT_EQ(first.bbox.x, 10);
  EXPECT_FLOAT_EQ(first.bbox.y, 5);
  EXPECT_FLOAT_EQ(first.bbox.w, 40);
  EXPECT_FLOAT_EQ(first.bbox.h, 20);
  EXPECT_FLOAT_EQ(first.lineHeight, 20);
  EXPECT_EQ(*first.confidence, 0.7f);
  EXPECT_FALSE(first.bg.has_value());
  EXPECT_STREQ(first.source, "quillocr");
  // The turned box is a diamond, so its rectangle comes from the smallest and largest corner
  // values: 0 to 20 both ways.
  const OcrSegment& turned = segments->back();
  EXPECT_FLOAT_EQ(turned.bbox.x, 0);
  EXPECT_FLOAT_EQ(turned.bbox.y, 0);
  EXPECT_FLOAT_EQ(turned.bbox.w, 20);
  EXPECT_FLOAT_EQ(turned.bbox.h, 20);
  EXPECT_EQ(OCR_LAST_USE_MS.load(), lifecycle->now_ms.load());
}

// No lines found is an answer, not an error, and the timing line is still written.
TEST_F(LocalJob, EmptyResultIsASuccess) {
  ::testing::internal::CaptureStderr();
  auto segments = run_local_ocr_job(app.app(), image_of(3, 3));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ocr-timing] 3x3 det=0ms cls=0ms rec=0ms total=0ms lines=0\n");
  ASSERT_TRUE(segments.ok());
  EXPECT_TRUE(segments->empty());
}

// With alpha 0, blending or premultiplying would turn these pixels into one flat colour; the job
// must drop the alpha byte and leave the other three as they are.
TEST_F(LocalJob, TransparentPixelsKeepTheirColour) {
  ASSERT_TRUE(run_local_ocr_job(app.app(), image_of(2, 1, 0)).ok());
  EXPECT_EQ(seen.width, 2u);
  EXPECT_EQ(seen.pixels, (std::vector<std::uint8_t>{0, 1, 2, 1, 2, 3}));
  // Captures are read at the scale they were drawn at, not raised to the detector's limit.
  EXPECT_EQ(seen_sizing, ocr_engine::DetectionSizing::capture);
}

// The capture of stderr starts here and ends after the failed recognitions, so the check for empty
// output covers the load failure as well.
TEST_F(LocalJob, FailuresAndWhatTheyLeave) {
  load_error = "invalid OCR config";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_local_ocr_job(app.app(), image_of(2, 2)).error(), "QuillOcr::new: invalid OCR config");
  EXPECT_EQ(OCR_LAST_USE_MS.load(), 0u);
  load_error.reset();

  run_error = "failed to run detection";
  lifecycle->now_ms = 2'000'000;
  auto failed = run_local_ocr_job(app.app(), image_of(2, 2));
  EXPECT_EQ(failed.error(), "run_image: failed to run detection");
  // Only the hand-out recorded a use: move the clock, fail again, and see it.
  lifecycle->now_ms = 3'000'000;
  // Moves the clock while recognition runs. A last use of 3'000'000 afterwards shows that the
  // failed job recorded nothing at its end.
  during_run = [this] { lifecycle->now_ms = 4'000'000; };
  (void)run_local_ocr_job(app.app(), image_of(2, 2));
  EXPECT_EQ(OCR_LAST_USE_MS.load(), 3'000'000u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no timing line for failures
  run_error.reset();
  during_run = nullptr;

  // A recognition that throws is answered with its text; the engine lock stays usable.
  during_run = [] { throw std::runtime_error("bad_alloc inside"); };
  // Unlike a throw inside a build, which marks the build lock, this one becomes an error value,
  // and the next job can take the engine lock.
  EXPECT_EQ(run_local_ocr_job(app.app(), image_of(2, 2)).error(), "run_image: bad_alloc inside");
  during_run = nullptr;
  EXPECT_TRUE(run_local_ocr_job(app.app(), image_of(2, 2)).ok());

  // A marked engine lock.
  auto engine = get_or_load_ocr_engine(app.app());
  ASSERT_TRUE(engine.ok());
  // The slot still holds this engine, so the next job receives the marked one and fails at its
  // lock instead of building another.
  engine.value()->lock.poison();
  EXPECT_EQ(run_local_ocr_job(app.app(), image_of(2, 2)).error(),
            "engine lock: poisoned lock: another task failed inside");

  CaptureImage short_image = image_of(4, 4);
  short_image.pixels.resize(10);
  EXPECT_FALSE(run_local_ocr_job(app.app(), short_image).ok());
}

TEST_F(LocalJob, ConcurrentJobsRunOneAtATime) {
  output.items = {item("x", 0.9f)};
  // The short sleep keeps each run inside the hook long enough for the other jobs to overlap it if
  // the engine lock did not hold them back.
  during_run = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  std::vector<std::thread> jobs;
  std::atomic<int> succeeded{0};
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) {
    jobs.emplace_back([&] {
      if (run_local_ocr_job(app.app(), image_of(2, 2)).ok()) ++succeeded;
    });
  }
  for (auto& j : jobs) j.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(succeeded.load(), 4);
  EXPECT_EQ(max_running.load(), 1);
  std::size_t lines = 0;
  // Counts the timing lines by their tag; stepping `at` past each match keeps find from returning
  // the same one again.
  for (std::size_t at = 0; (at = err.find("[ocr-timing]", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 4u);
}

}  // namespace
}  // namespace pelu::ocr
