// Measures run_local_ocr_job, the program's own OCR job, as the program runs
// it: the engine built by the service's loader from a resource folder, each
// job on the async runtime's blocking pool, the heap policy set first thing
// (keep_model_memory_in_heap, before any thread starts). Per repetition a
// first job on an image size not seen before (the scene on a widened canvas)
// and a repeated job on the same image, wall time of the whole job.
// Environment: OCR_JOB_BENCH_ARENA=1 builds the sessions with the CPU memory
// arena on (the program leaves it off); OCR_JOB_BENCH_HEAP=0 leaves the heap
// policy out; OCR_BENCH_REPEATS sets the repetitions (5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ai/ocr/engine_slot.h"
#include "ai/ocr/local_job.h"
#include "ocr_engine/allocator.h"
#include "ocr_engine/support/render.h"
#include "runtime/async_runtime.h"
#include "scenes.h"
#include "support/headless_app.h"
#include "support/ocr_resources.h"

namespace {

namespace fs = std::filesystem;
using bench_scenes::Scene;

bool flag(const char* name, bool fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) == "1" : fallback;
}

pelu::ocr::CaptureImage capture_of(const ocr_engine::RgbImage& rgb) {
  pelu::ocr::CaptureImage image{rgb.width, rgb.height, {}};
  image.pixels.reserve(rgb.pixels.size() / 3 * 4);
  for (size_t i = 0; i < rgb.pixels.size(); i += 3) {
    image.pixels.insert(image.pixels.end(), {rgb.pixels[i], rgb.pixels[i + 1], rgb.pixels[i + 2], 255});
  }
  return image;
}

pelu::testing::HeadlessApp* app = nullptr;

// One job on the blocking pool: its wall time, the CPU time of the pool
// thread that ran it, and the error rate of the lines read.
bench_scenes::Timed job(const Scene& scene) {
  const pelu::ocr::CaptureImage image = capture_of(scene.image);
  bench_scenes::Timed timed;
  const auto start = std::chrono::steady_clock::now();
  auto lines = pelu::async_runtime::spawn_blocking([&] {
                 const double cpu = bench_scenes::thread_cpu_ms(), faults = bench_scenes::thread_page_faults();
                 auto result = pelu::ocr::run_local_ocr_job(app->app(), image);
                 timed.cpu_ms = bench_scenes::thread_cpu_ms() - cpu;
                 timed.faults = bench_scenes::thread_page_faults() - faults;
                 return result;
               }).get();
  timed.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!lines.ok()) {
    timed.error = lines.error();
    return timed;
  }
  std::vector<std::string> read;
  for (const auto& segment : *lines) read.push_back(segment.text);
  timed.cer = bench_scenes::error_rate(scene, read);
  return timed;
}

void new_size(benchmark::State& state, const Scene* scene, uint32_t step) {
  bench_scenes::first_and_repeat(state, *scene, step, job);
}

}  // namespace

int main(int argc, char** argv) {
  const bool heap = flag("OCR_JOB_BENCH_HEAP", true);
  if (heap && !ocr_engine::keep_model_memory_in_heap()) std::fprintf(stderr, "ocr_job_bench: heap policy refused\n");
  const fs::path third_party = PELU_THIRD_PARTY_DIR;
  if (!ocr_engine::testing::have_font()) {
    std::fprintf(stderr, "ocr_job_bench: the DejaVu font is missing\n");
    return 0;
  }
  pelu::testing::TempDir dir;
  // The resource folder beside the program, with the bundle's file names.
  if (auto missing = pelu::testing::link_ocr_resources(third_party, dir.path() / "program")) {
    std::fprintf(stderr, "ocr_job_bench: %s missing; run scripts/fetch-onnxruntime\n", missing->c_str());
    return 0;
  }

  pelu::ocr::OcrLifecycleHooks lifecycle;
  lifecycle.start_thread = [](const char*, std::function<void()>) { return true; };  // no unload during the bench
  if (heap) lifecycle.before_first_build = [] { ocr_engine::keep_model_memory_in_heap(); };
  pelu::ocr::set_lifecycle_hooks(lifecycle);
  const bool arena = flag("OCR_JOB_BENCH_ARENA", false);
  pelu::ocr::OcrLoaderHooks loader;
  loader.build_engine = [arena](ocr_engine::OcrConfig config) {
    config.inference.cpu_mem_arena = arena;
    return ocr_engine::build_ocr_engine(std::move(config));
  };
  pelu::ocr::set_loader_hooks(loader);
  pelu::shell::headless::Options options;
  options.paths.resource_dir = dir.path() / "program";
  pelu::testing::HeadlessApp headless(pelu::shell::SetupHandler{}, options);
  app = &headless;

  static const Scene scenes[] = {bench_scenes::snip(), bench_scenes::screen()};
  {  // the engine's build, and the one-time work of a first run, on a size not measured
    const bench_scenes::Timed warm = job(bench_scenes::page());
    if (!warm.error.empty()) {
      std::fprintf(stderr, "ocr_job_bench: %s\n", warm.error.c_str());
      return 1;
    }
  }
  const int repeats = std::getenv("OCR_BENCH_REPEATS") ? std::atoi(std::getenv("OCR_BENCH_REPEATS")) : 5;
  for (auto [scene, step] : {std::pair{&scenes[0], 16u}, std::pair{&scenes[1], 32u}}) {
    benchmark::RegisterBenchmark(("job_new_size/" + scene->name).c_str(), new_size, scene, step)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(repeats)
        ->ReportAggregatesOnly(true)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  pelu::ocr::reset_ocr_engine_state();
  return 0;
}
