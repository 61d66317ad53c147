// Capture benchmark: the time from a capture command to its event (snip:
// "ocr-result", zone: "screen-translate-segments") beside the OCR time alone
// for the same image, and the parts outside the OCR (capture, JPEG, colours,
// grouping and JSON), with the fixed waits of the commands reported apart; and
// each command beyond its own recognition and wait. The heap policy is set
// first thing, as the program does. Real X11 capture, real OCR engine, the
// headless shell for windows and events.
//
// Usage: capture_bench <folder holding resources/ocr-v6> X Y W H [RUNS]
// (bench/capture/run starts an X server with a page of text and calls it).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ai/ocr/backdrop.h"
#include "ai/ocr/engine_slot.h"
#include "ai/ocr/local_job.h"
#include "ai/ocr/paragraph.h"
#include "ai/ocr/screen_translate_events.h"
#include "commands/capture_encoding.h"
#include "commands/capture_rect.h"
#include "commands/dispatcher.h"
#include "ocr_engine/allocator.h"
#include "ocr_engine/ocr.h"
#include "platform/linux/x11_screen_capture.h"
#include "runtime/async_runtime.h"
#include "shell/headless/headless.h"

using namespace pelu;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Wall time of the latest recognition (run_ocr) of any job.
std::atomic<double> last_recognition_ms{0};

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// Median of `runs` timed calls after one untimed warm-up call.
double median_ms(int runs, const std::function<void()>& call) {
  call();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    call();
    times.push_back(ms_since(start));
  }
  return median(std::move(times));
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does first thing.
  (void)ocr_engine::keep_model_memory_in_heap();
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s <resource folder> X Y W H [RUNS]\n", argv[0]);
    return 2;
  }
  const std::int32_t x = std::stoi(argv[2]), y = std::stoi(argv[3]);
  const std::uint32_t w = std::stoul(argv[4]), h = std::stoul(argv[5]);
  const int runs = argc > 6 ? std::stoi(argv[6]) : 10;

  ocr::OcrLoaderHooks loader;
  loader.run_ocr = [](const ocr_engine::OcrEngine& engine, const ocr_engine::RgbImage& rgb,
                      const ocr_engine::OcrCancelToken& token, const ocr_engine::OcrRunOptions& options) {
    const auto start = Clock::now();
    auto result = ocr_engine::run_ocr(engine, rgb, token, options);
    last_recognition_ms.store(ms_since(start));
    return result;
  };
  ocr::set_loader_hooks(loader);

  shell::Builder builder;
  builder.invoke_handler = commands::dispatch_command;
  shell::headless::Options options;
  options.paths.resource_dir = argv[1];
  options.paths.temp_dir = "/tmp";
  if (const char* data = std::getenv("XDG_DATA_HOME")) options.paths.app_local_data_dir = std::string(data);
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) options.paths.app_config_dir = std::string(config);
  options.monitors = {shell::Monitor{"bench", {{0, 0}, {1280, 800}}, {{0, 0}, {1280, 800}}, 1.0}};
  auto capture = platform::linux_desktop::make_x11_screen_capture();
  builder.setup = [capture](shell::App& app) -> Status {
    app.manage<platform::ScreenCapture>(capture);
    for (const char* label : {"main", "screen-translate"}) {
      shell::WindowConfig config;
      config.label = label;
      if (auto made = app.create_window(config); !made.ok()) return Err{made.take_error()};
    }
    return {};
  };
  auto shell = shell::headless::build(std::move(builder), shell::AppContext{}, options);
  if (Status started = shell->start(); !started.ok()) {
    std::fprintf(stderr, "start: %s\n", started.error().c_str());
    return 1;
  }
  shell::App& app = shell->app();
  const Json rect{{"x", x}, {"y", y}, {"width", w}, {"height", h}};

  auto screens = capture->screens();
  if (!screens.ok() || screens->empty()) {
    std::fprintf(stderr, "no screen: %s\n", screens.ok() ? "empty list" : screens.error().c_str());
    return 1;
  }
  const auto screen = screens->front();
  const platform::CaptureArea area{x - screen.x, y - screen.y, w, h};
  auto image = capture->capture_area(screen, area);
  if (!image.ok()) {
    std::fprintf(stderr, "capture: %s\n", image.error().c_str());
    return 1;
  }

  // Each round: the recognition alone on the calling thread and as a job of
  // the blocking pool (as the commands run it), then the snip and the zone
  // command, from the call to its event (the event is their last step before
  // the answer), so that a change of the machine's load touches all alike.
  // The recognition inside each command is timed too (the loader's run hook):
  // a command's overhead is its time less its own recognition and its wait.
  // The overlay a snip destroys is made anew before each one, so its making
  // is timed with the snip (a request to the loop).
  std::vector<ocr::OcrSegment> lines;
  auto recognize = [&] {
    auto recognized = ocr::run_local_ocr_job(app, *image);
    if (!recognized.ok()) {
      std::fprintf(stderr, "ocr: %s\n", recognized.error().c_str());
      std::exit(1);
    }
    lines = std::move(recognized).value();
  };
  auto snip = [&] {
    shell::WindowConfig sniper;
    sniper.label = "sniper";
    (void)app.create_window(sniper);
    auto answer = shell->invoke_and_wait("sniper", "process_snipe", rect);
    if (!answer.ok) std::fprintf(stderr, "snip: %s\n", answer.value.dump().c_str());
  };
  auto zone = [&] {
    auto answer = shell->invoke_and_wait("screen-translate", "process_screen_translate_zone", rect);
    if (!answer.ok) std::fprintf(stderr, "zone: %s\n", answer.value.dump().c_str());
  };
  recognize();
  snip();
  zone();
  std::vector<double> here, pooled, snips, zones, snip_over, zone_over, inner, inner_snip, inner_zone;
  const double compositor_ms = median_ms(runs, [&] { (void)commands::capture::wait_for_compositor(capture).join(); });
  const double snip_wait = 150, zone_wait = 60 + compositor_ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    recognize();
    here.push_back(ms_since(start));
    inner.push_back(last_recognition_ms.load());
    start = Clock::now();
    (void)async_runtime::spawn_blocking_job(recognize).join();
    pooled.push_back(ms_since(start));
    start = Clock::now();
    snip();
    snips.push_back(ms_since(start));
    snip_over.push_back(snips.back() - last_recognition_ms.load() - snip_wait);
    inner_snip.push_back(last_recognition_ms.load());
    start = Clock::now();
    zone();
    zones.push_back(ms_since(start));
    zone_over.push_back(zones.back() - last_recognition_ms.load() - zone_wait);
    inner_zone.push_back(last_recognition_ms.load());
  }
  const double ocr_ms = median(here), pool_ocr_ms = median(pooled);
  const double capture_ms = median_ms(runs, [&] { (void)capture->capture_area(screen, area); });
  const double jpeg_ms = median_ms(runs, [&] { (void)commands::capture::encode_capture_jpeg(*image); });
  const double after_ocr_ms = median_ms(runs, [&] {
    auto segments = lines;
    for (auto& s : segments) s.bg = ocr::sample_backdrop_color(*image, s.bbox);
    for (auto& s : segments) s.bbox.x += 1, s.bbox.y += 1;
    (void)ocr::screen_translate_segments_json(ocr::group_paragraphs(std::move(segments)));
  });
  std::size_t ocr_results = 0, segment_events = 0;
  for (const auto& record : shell->records_of("event")) {
    ocr_results += record.detail["event"] == "ocr-result";
    segment_events += record.detail["event"] == "screen-translate-segments";
  }

  const double snip_ms = median(snips), zone_ms = median(zones);
  std::printf("capture %ux%u, %zu lines, median of %d interleaved rounds (events: %zu ocr-result, %zu segments)\n", w,
              h, lines.size(), runs, ocr_results, segment_events);
  std::printf("  OCR alone                  %8.1f ms\n", ocr_ms);
  std::printf("  OCR on the blocking pool   %8.1f ms\n", pool_ocr_ms);
  std::printf("  run_ocr alone / in snip / in zone  %.1f / %.1f / %.1f ms\n", median(inner), median(inner_snip),
              median(inner_zone));
  std::printf("  capture alone              %8.1f ms\n", capture_ms);
  std::printf("  JPEG alone                 %8.1f ms\n", jpeg_ms);
  std::printf("  colours, grouping, JSON    %8.1f ms\n", after_ocr_ms);
  std::printf("  compositor wait            %8.1f ms\n", compositor_ms);
  const double parts = capture_ms + jpeg_ms + after_ocr_ms;
  std::printf("  parts outside OCR (capture, JPEG, colours, grouping, JSON) %.1f ms: %.1f %% of OCR alone\n", parts,
              100 * parts / ocr_ms);
  std::printf("  snip to ocr-result         %8.1f ms  fixed wait %5.1f ms  beyond OCR alone and wait %6.1f ms (%4.1f %%)"
              "  beyond its own OCR and wait %6.1f ms (%4.1f %%)\n",
              snip_ms, snip_wait, snip_ms - ocr_ms - snip_wait, 100 * (snip_ms - ocr_ms - snip_wait) / ocr_ms,
              median(snip_over), 100 * median(snip_over) / ocr_ms);
  std::printf("  zone to segments           %8.1f ms  fixed wait %5.1f ms  beyond OCR alone and wait %6.1f ms (%4.1f %%)"
              "  beyond its own OCR and wait %6.1f ms (%4.1f %%)\n",
              zone_ms, zone_wait, zone_ms - ocr_ms - zone_wait, 100 * (zone_ms - ocr_ms - zone_wait) / ocr_ms,
              median(zone_over), 100 * median(zone_over) / ocr_ms);
  shell->stop();
  return 0;
}
