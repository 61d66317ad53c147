// Measures run_ocr on three rendered images (a 1920 x 1080 screen, a 640 x 160
// snip, an A4 page at 150 dpi) with the real PP-OCRv4 models, stage by stage,
// next to the pure model-inference time of the very tensors the run made.
// Environment: OCR_BENCH_THREADS sets the sessions' intra-op threads (default
// 1, as the program runs them); OCR_BENCH_ARENA=1 turns the sessions' CPU memory
// arena on (the program runs without; this shows what the setting costs);
// OCR_BENCH_REC_BATCH sets the recognition batch size (default 6);
// OCR_BENCH_CLS=0 leaves the direction classifier out;
// OCR_BENCH_TBB_WORKERS caps the data-parallel pool;
// OCR_BENCH_HEAP=1 sets the program's heap policy (keep_model_memory_in_heap)
// first thing, before any thread starts, as the program does;
// OCR_BENCH_SCENES_DIR, when set, receives every scene as a PNG file and
// scenes.json with its rendered lines, so that other OCR programs (bench/ocr/run)
// read exactly the pixels measured here, and <scene>.ours.txt with the lines read.
#include <benchmark/benchmark.h>
#include <png.h>
#include <tbb/global_control.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ocr_engine/allocator.h"
#include "ocr_engine/inference.h"
#include "ocr_engine/ocr.h"
#include "ocr_engine/support/real_engine.h"
#include "ocr_engine/support/render.h"
#include "scenes.h"

namespace {

using namespace ocr_engine;
using bench_scenes::Scene;

const std::filesystem::path kModels = std::filesystem::path(PELU_THIRD_PARTY_DIR) / "models";

OcrEngine& engine() {
  static std::unique_ptr<OcrEngine> built = [] {
    if (!std::getenv("ORT_DYLIB_PATH")) {
      const auto lib = std::filesystem::path(PELU_THIRD_PARTY_DIR) / "onnxruntime" / "libonnxruntime.so.1";
      setenv("ORT_DYLIB_PATH", lib.c_str(), 1);
    }
    const char* cls = std::getenv("OCR_BENCH_CLS");
    OcrConfig config = testing::pp_ocr_v4_config(kModels, !(cls && std::string(cls) == "0"));
    if (const char* t = std::getenv("OCR_BENCH_THREADS")) config.inference.intra_threads = std::strtoull(t, nullptr, 10);
    if (const char* a = std::getenv("OCR_BENCH_ARENA")) config.inference.cpu_mem_arena = std::string(a) == "1";
    if (const char* b = std::getenv("OCR_BENCH_REC_BATCH")) config.rec->batch_size = std::strtoull(b, nullptr, 10);
    auto made = build_ocr_engine(std::move(config));
    if (!made.ok()) {
      std::fprintf(stderr, "ocr_bench: %s\n", made.error().alternate().c_str());
      std::exit(1);
    }
    return std::make_unique<OcrEngine>(std::move(made).value());
  }();
  return *built;
}

bool write_png(const std::filesystem::path& path, const RgbImage& image) {
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = image.width;
  out.height = image.height;
  out.format = PNG_FORMAT_RGB;
  const int ok = png_image_write_to_file(&out, path.c_str(), 0, image.pixels.data(), 0, nullptr);
  png_image_free(&out);
  return ok != 0;
}

// Each scene as <dir>/<name>.png plus <dir>/scenes.json: name, file, size and
// the rendered lines in reading order.
bool write_scenes(const std::filesystem::path& dir, const std::vector<const Scene*>& scenes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  nlohmann::json list = nlohmann::json::array();
  for (const Scene* s : scenes) {
    const std::string file = s->name + ".png";
    if (!write_png(dir / file, s->image)) {
      std::fprintf(stderr, "ocr_bench: cannot write %s\n", (dir / file).c_str());
      return false;
    }
    list.push_back({{"name", s->name}, {"file", file}, {"width", s->image.width}, {"height", s->image.height},
                    {"lines", s->lines}});
  }
  const auto json_path = dir / "scenes.json";
  std::ofstream out(json_path);
  out << nlohmann::json{{"scenes", list}}.dump(2) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "ocr_bench: cannot write %s\n", json_path.c_str());
    return false;
  }
  return true;
}

// The run of one scene with every model input recorded.
struct Recorded {
  std::vector<std::pair<const OnnxSession*, F32Array>> inputs;
};

Recorded record_inputs(const RgbImage& image) {
  OcrEngine& e = engine();
  Recorded rec;
  OcrCancelToken token;
  const DetectSettings det = detect_settings(e);
  const ClsSettings cls = cls_settings(*e.cls);
  const RecSettings recs = rec_settings(*e.rec);
  auto recording = [&](const OnnxSession& session) {
    return [&rec, &session, &token](const F32Array& in) {
      rec.inputs.emplace_back(&session, in);
      return run_onnx_inference(session, in, token);
    };
  };
  PipelineStages stages{e.config.text_score, &det, recording(e.det->session), &cls, recording(e.cls->session),
                        &recs, recording(e.rec->session)};
  (void)run_pipeline(stages, image, token);
  return rec;
}

std::vector<std::string> texts(const OcrOutput& out) {
  std::vector<std::string> read;
  for (const auto& it : out.items) read.push_back(it.text);
  return read;
}

double error_rate(const Scene& scene, const OcrOutput& out) { return bench_scenes::error_rate(scene, texts(out)); }

// The error rates with the spaces scored, beside the one without.
void spaced_counters(benchmark::State& state, const Scene& scene, const OcrOutput& out) {
  const auto rates = bench_scenes::spaced_error_rates(scene, texts(out));
  state.counters["cer_spaced"] = rates.cer;
  state.counters["wer"] = rates.wer;
}

// One snip read on the engine's sessions with the detection sized as `road`
// says: "configured" as the engine is configured (the shorter side raised to
// det.limit_side_len), "native" at the image's own scale with nothing around
// it, "frame" framed in its own background at its own scale
// (DetectionSizing::capture alone), "capture" as the capture roads ask
// (kCaptureRoad). Counters: the error rates and the CPU time of the thread
// (one intra-op thread: the models run on it).
void snip_road(benchmark::State& state, const Scene* scene, const std::string& road) {
  OcrEngine& e = engine();
  OcrCancelToken token;
  DetectSettings det = detect_settings(e);
  if (road == "native") det.limit_type = 1, det.limit_side_len = UINT32_MAX;
  if (road == "frame") det.sizing = DetectionSizing::capture;
  const ClsSettings cls = cls_settings(*e.cls);
  const RecSettings recs = rec_settings(*e.rec);
  auto model = [&token](const OnnxSession& session) {
    return [&session, &token](const F32Array& in) { return run_onnx_inference(session, in, token); };
  };
  const PipelineStages stages{e.config.text_score, &det, model(e.det->session), &cls, model(e.cls->session), &recs,
                              model(e.rec->session)};
  const auto run = [&] {
    return road == "capture" ? run_ocr(e, scene->image, token, kCaptureRoad)
                             : run_pipeline(stages, scene->image, token);
  };
  (void)run();  // the first run of a shape is slower
  OcrOutput last;
  double cpu_ms = 0;
  for (auto _ : state) {
    const double start = bench_scenes::thread_cpu_ms();
    auto out = run();
    cpu_ms = bench_scenes::thread_cpu_ms() - start;
    if (!out.ok()) {
      state.SkipWithError(out.error().plain().c_str());
      return;
    }
    last = std::move(out).value();
  }
  state.counters["cpu_ms"] = cpu_ms;
  state.counters["total_ms"] = last.timings.total_ms;
  state.counters["det_ms"] =
      last.timings.det_preprocess_ms + last.timings.det_inference_ms + last.timings.det_postprocess_ms;
  state.counters["cer"] = error_rate(*scene, last);
  spaced_counters(state, *scene, last);
  std::string read;
  for (const auto& item : last.items) read += (read.empty() ? "" : " | ") + item.text;
  state.SetLabel(read.size() > 240 ? read.substr(0, 240) + " ..." : read);
  std::string want;
  for (const auto& line : scene->lines) want += line + " ";
  const double words = static_cast<double>(std::ranges::count(testing::single_spaced(want), ' ') + 1);
  state.counters["words"] = words;
  state.counters["lines"] = static_cast<double>(last.items.size());
}

void pipeline(benchmark::State& state, const Scene* scene) {
  OcrEngine& e = engine();
  StageTimings sum;
  double cer = 0;
  size_t items = 0;
  for (auto _ : state) {
    OcrCancelToken token;
    auto out = run_ocr(e, scene->image, token);
    if (!out.ok()) {
      state.SkipWithError(out.error().plain().c_str());
      return;
    }
    sum += out->timings;
    cer = error_rate(*scene, *out);
    spaced_counters(state, *scene, *out);
    items = out->items.size();
  }
  const double n = static_cast<double>(state.iterations());
  auto ms = [&](double v) { return benchmark::Counter(v / n); };
  state.counters["prepare_ms"] = ms(sum.prepare_ms);
  state.counters["det_pre_ms"] = ms(sum.det_preprocess_ms);
  state.counters["det_inf_ms"] = ms(sum.det_inference_ms);
  state.counters["det_post_ms"] = ms(sum.det_postprocess_ms);
  state.counters["crop_ms"] = ms(sum.crop_ms);
  state.counters["cls_pre_ms"] = ms(sum.cls_preprocess_ms);
  state.counters["cls_inf_ms"] = ms(sum.cls_inference_ms);
  state.counters["cls_post_ms"] = ms(sum.cls_postprocess_ms);
  state.counters["rec_pre_ms"] = ms(sum.rec_preprocess_ms);
  state.counters["rec_inf_ms"] = ms(sum.rec_inference_ms);
  state.counters["rec_post_ms"] = ms(sum.rec_postprocess_ms);
  state.counters["total_ms"] = ms(sum.total_ms);
  state.counters["inference_share"] =
      benchmark::Counter((sum.det_inference_ms + sum.cls_inference_ms + sum.rec_inference_ms) / sum.total_ms);
  state.counters["cer"] = cer;
  state.counters["lines"] = static_cast<double>(items);
}

// The dense page with the direction classifier on or left out, through the
// same engine's sessions.
void dense(benchmark::State& state, const Scene* scene, bool with_cls) {
  OcrEngine& e = engine();
  OcrCancelToken token;
  const DetectSettings det = detect_settings(e);
  const ClsSettings cls = cls_settings(*e.cls);
  const RecSettings recs = rec_settings(*e.rec);
  auto model = [&token](const OnnxSession& session) {
    return [&session, &token](const F32Array& in) { return run_onnx_inference(session, in, token); };
  };
  const PipelineStages stages{e.config.text_score, &det, model(e.det->session), with_cls ? &cls : nullptr,
                              model(e.cls->session), &recs, model(e.rec->session)};
  double cer = 0, total = 0, cls_ms = 0;
  size_t items = 0;
  for (auto _ : state) {
    auto out = run_pipeline(stages, scene->image, token);
    if (!out.ok()) {
      state.SkipWithError(out.error().plain().c_str());
      return;
    }
    cer = error_rate(*scene, *out);
    spaced_counters(state, *scene, *out);
    items = out->items.size();
    total = out->timings.total_ms;
    cls_ms = out->timings.cls_preprocess_ms + out->timings.cls_inference_ms + out->timings.cls_postprocess_ms;
  }
  state.counters["cer"] = cer;
  state.counters["lines"] = static_cast<double>(items);
  state.counters["total_ms"] = total;
  state.counters["cls_ms"] = cls_ms;
}

// The same model inputs run through run_onnx_inference alone.
void inference_only(benchmark::State& state, const Scene* scene) {
  const Recorded rec = record_inputs(scene->image);
  OcrCancelToken token;
  for (auto _ : state) {
    for (const auto& [session, input] : rec.inputs) {
      auto out = run_onnx_inference(*session, input, token);
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["model_runs"] = static_cast<double>(rec.inputs.size());
  // The recognition stage's inputs: crops, batches and the columns the model
  // ran over (batch x width, summed), as bench/ocr/peers reports the peers'.
  double crops = 0, batches = 0, columns = 0;
  for (const auto& [session, input] : rec.inputs) {
    if (session != &engine().rec->session || input.shape.size() != 4) continue;
    crops += static_cast<double>(input.shape[0]);
    batches += 1;
    columns += static_cast<double>(input.shape[0] * input.shape[3]);
  }
  state.counters["rec_crops"] = crops;
  state.counters["rec_batches"] = batches;
  state.counters["rec_columns"] = columns;
}

// One long-lived thread standing for the program's blocking pool, on which
// the OCR job runs: its allocations come from a thread arena of the heap, not
// from the main one.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    job_ = &job;
    wake_.notify_all();
    wake_.wait(lock, [this] { return job_ == nullptr; });
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
      if (stop_) return;
      (*job_)();
      job_ = nullptr;
      wake_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void()>* job_ = nullptr;
  bool stop_ = false;
  std::thread thread_;
};

Worker& worker() {
  static Worker w;
  return w;
}

// A first run on a new size and a repeated one, each on the worker thread.
void new_size(benchmark::State& state, const Scene* scene, uint32_t step) {
  OcrEngine& e = engine();
  bench_scenes::first_and_repeat(state, *scene, step, [&e](const Scene& s) {
    bench_scenes::Timed timed;
    worker().run([&] {
      OcrCancelToken token;
      const double cpu_start = bench_scenes::thread_cpu_ms(), faults = bench_scenes::thread_page_faults();
      auto out = run_ocr(e, s.image, token);
      timed.cpu_ms = bench_scenes::thread_cpu_ms() - cpu_start;
      timed.faults = bench_scenes::thread_page_faults() - faults;
      if (!out.ok()) {
        timed.error = out.error().plain();
        return;
      }
      timed.ms = out->timings.total_ms;
      timed.cer = error_rate(s, *out);
    });
    return timed;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* h = std::getenv("OCR_BENCH_HEAP"); h && std::string(h) == "1") {
    if (!keep_model_memory_in_heap()) std::fprintf(stderr, "ocr_bench: the heap policy was refused\n");
  }
  if (!std::filesystem::exists(kModels / "ch_PP-OCRv4_det_infer.onnx") || !testing::have_font()) {
    std::fprintf(stderr, "ocr_bench: models or font missing; run scripts/fetch-onnxruntime\n");
    return 0;
  }
  std::unique_ptr<tbb::global_control> workers;
  if (const char* w = std::getenv("OCR_BENCH_TBB_WORKERS")) {
    workers = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                    std::strtoull(w, nullptr, 10));
  }
  static const Scene scenes[] = {bench_scenes::snip(), bench_scenes::screen(), bench_scenes::page()};
  static const std::vector<Scene> strips = [] {
    std::vector<Scene> all = bench_scenes::snip_strips();
    for (Scene& s : bench_scenes::kind_strips()) all.push_back(std::move(s));
    return all;
  }();
  static const Scene work_area = bench_scenes::work_area_4k();
  static const Scene dense_screen = bench_scenes::dense_screen();
  if (const char* dir = std::getenv("OCR_BENCH_SCENES_DIR"); dir && *dir) {
    std::vector<const Scene*> written = {&scenes[0], &scenes[1], &scenes[2]};
    for (const Scene& s : strips) written.push_back(&s);
    written.push_back(&dense_screen);
    if (!write_scenes(dir, written)) return 1;
  }
  const char* scenes_dir = std::getenv("OCR_BENCH_SCENES_DIR");
  for (const Scene& s : scenes) {  // first runs of each input shape are slower: keep them out
    OcrCancelToken token;
    auto out = run_ocr(engine(), s.image, token);
    if (out.ok() && scenes_dir && *scenes_dir) {  // what was read, one line per item, beside the scene
      std::ofstream text(std::filesystem::path(scenes_dir) / (s.name + ".ours.txt"));
      for (const auto& item : out->items) text << item.text << '\n';
    }
  }
  for (const Scene& s : scenes) {
    benchmark::RegisterBenchmark(("pipeline/" + s.name).c_str(), pipeline, &s)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("inference/" + s.name).c_str(), inference_only, &s)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->UseRealTime();
  }
  // Two scenes of the first-run rows: the snip, whose detection input is
  // enlarged to 2944 x 736, and the screen at 1920 x 1088.
  const int repeats = std::getenv("OCR_BENCH_REPEATS") ? std::atoi(std::getenv("OCR_BENCH_REPEATS")) : 5;
  for (auto [scene, step] : {std::pair{&scenes[0], 16u}, std::pair{&scenes[1], 32u}}) {
    benchmark::RegisterBenchmark(("new_size/" + scene->name).c_str(), new_size, scene, step)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(repeats)
        ->ReportAggregatesOnly(true)
        ->UseRealTime();
  }
  for (const Scene& s : strips) {
    for (const char* road : {"configured", "native", "frame", "capture"}) {
      benchmark::RegisterBenchmark(("snip_" + std::string(road) + "/" + s.name).c_str(), snip_road, &s,
                                   std::string(road))
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->Repetitions(3)
          ->ReportAggregatesOnly(true)
          ->UseRealTime();
    }
  }
  // The whole-screen reads of a 4K work area and of a dense 1080p screen, the three ways.
  for (const Scene* area : {&work_area, &dense_screen}) {
    for (const char* road : {"configured", "frame", "capture"}) {
      benchmark::RegisterBenchmark(("work_area_" + std::string(road) + "/" + area->name).c_str(), snip_road, area,
                                   std::string(road))
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->Repetitions(1)
          ->ReportAggregatesOnly(true)
          ->UseRealTime();
    }
  }
  static const Scene dense_scene = bench_scenes::dense_page();
  for (bool with_cls : {true, false}) {
    benchmark::RegisterBenchmark(with_cls ? "dense/cls_on" : "dense/cls_off", dense, &dense_scene, with_cls)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
