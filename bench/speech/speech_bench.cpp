// speak_text on the real synthesizer and player, timed from the invocation to
// its reply (playback started), against espeak-ng's synthesis of the same text
// alone, in the same run. Prints the median of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "commands/dispatcher.h"
#include "platform/linux/espeak_synthesizer.h"
#include "platform/linux/gstreamer_player.h"
#include "shell/headless/headless.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the samples by value, so sorting leaves the caller's vector in run order. An even count
// averages the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5. The vector must
// not be empty, since n = 0 would index before its start.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const std::string kText =
    "Reading a short paragraph, aloud should start quickly: the whole text is synthesised first, then handed "
    "to "
    "the player, so this delay is what a user waits for after pressing the read-aloud button once.";

}  // namespace

int main(int argc, char** argv) {
  using namespace pelu;
  // atoi yields 0 for text that is not a number, and max lifts that, like a negative count, to 1,
  // so the statistics at the end have at least one sample.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  // GStreamer's fakesink discards what it receives, so the default run needs no sound device.
  const std::string sink = argc > 2 ? argv[2] : "fakesink";

  shell::Builder builder;
  builder.invoke_handler = commands::dispatch_command;
  auto context = app::build_app_context();
  shell::headless::Options options;
  options.paths.temp_dir = std::filesystem::temp_directory_path();
  auto headless = shell::headless::build(
      std::move(builder), context.ok() ? context.value() : shell::AppContext{}, std::move(options));
  shell::App& app = headless->app();
  auto synthesizer = platform::linux_desktop::make_espeak_synthesizer();
  // The command and the direct calls below share one synthesizer instance, so the warm-up serves
  // both measurements. The player's jobs go through app.dispatch; the lambda holds app by
  // reference, so headless must outlive the player's use of it.
  app.manage<platform::SpeechPlatform>(std::make_shared<platform::SpeechPlatform>(platform::SpeechPlatform{
      synthesizer, platform::linux_desktop::make_gstreamer_media(
                       {sink, [&app](std::function<void()> job) { app.dispatch(std::move(job)); }})}));
  if (!headless->start().ok()) {
    std::fprintf(stderr, "the headless shell did not start\n");
    return 1;
  }

  const Json args = {{"text", kText}, {"lang", "en-US"}, {"rate", 1}};
  // One warm-up of each: voices read, GStreamer's registry loaded.
  (void)headless->invoke_and_wait("main", "speak_text", args);
  (void)synthesizer->synthesize("gmw/en-US", 1.0, kText);

  std::vector<double> speak_ms, synth_ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto answer = headless->invoke_and_wait("main", "speak_text", args);
    // The time is taken before the answer is checked, and stop_speaking comes after it, so neither
    // counts. Stopping here keeps playback from running into the synthesis timing and the next
    // round.
    speak_ms.push_back(ms_since(start));
    if (!answer.ok) {
      std::fprintf(stderr, "speak_text failed: %s\n", answer.value.dump().c_str());
      return 1;
    }
    (void)headless->invoke_and_wait("main", "stop_speaking");

    start = Clock::now();
    auto wav = synthesizer->synthesize("gmw/en-US", 1.0, kText);
    synth_ms.push_back(ms_since(start));
    if (!wav.ok()) {
      std::fprintf(stderr, "synthesis failed: %s\n", wav.error().description.c_str());
      return 1;
    }
  }
  std::printf("text: %zu characters, en-US, rate 1, sink %s, %d runs\n", kText.size(), sink.c_str(), runs);
  std::printf("%-40s %10s %10s %10s\n", "measure", "median ms", "min ms", "max ms");
  // min_element and max_element are dereferenced unchecked, so each vector passed needs at least
  // one sample.
  auto row = [](const char* name, const std::vector<double>& v) {
    std::printf("%-40s %10.1f %10.1f %10.1f\n", name, median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  };
  row("speak_text to playback start", speak_ms);
  row("espeak-ng synthesis alone", synth_ms);
  headless->stop();
  return 0;
}
