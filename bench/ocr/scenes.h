// The rendered scenes of the OCR benchmarks, with their known lines: a
// 1920 x 1080 screen, a 640 x 160 snip, an A4 page at 150 dpi, a dense A4
// page of long 14 px lines, and any of them on a widened canvas (an image
// size not seen before); and the first-run-on-a-new-size measurement that
// ocr_bench and ocr_job_bench share.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ocr_engine/records.h"

namespace bench_scenes {

struct Scene {
  std::string name;
  ocr_engine::RgbImage image;
  std::vector<std::string> lines;  // the rendered text, for the error rate
};

Scene screen();
Scene snip();
Scene page();
Scene dense_page();

// A 3840 x 2112 work area filled with 16 px running text (about 5600
// words): the whole-screen read of a 4K desktop full of dense text.
Scene work_area_4k();

// The scene drawn on a canvas widened by `extra` pixels of its background:
// the same lines on an image size the engine has not seen yet.
Scene widened(const Scene& scene, uint32_t extra);

// The snips users drag over screen text: one to five lines of UI text at
// 12 to 24 px, tight and loose crops, dark on light and light on dark; small
// regular text, bold text at 13 to 20 px, words set apart by wide gaps and
// lone short tokens (a line-number gutter, a table column, a spaced row).
std::vector<Scene> snip_strips();

// The kinds of screen text whose spaces are hard to place, as snips: letter-
// spaced headings and labels (0.1 to 0.25 em), a dark label beside grey
// text, monospace code and snake_case, numbers, amounts and dates (the
// narrow tabular 1 of Noto Sans), large kerned headings (40 to 72 px), serif
// and bold text, icons beside text (the icons are not in the lines), and the
// earlier kinds in the other fonts; in DejaVu, Liberation and Noto fonts at
// 12 to 72 px. A scene's name starts with its kind ("tracked_", "contrast_",
// "code_", "digits_", "heading_", "serif_", "weight_", "icons_", "cjk_",
// "plain_").
std::vector<Scene> kind_strips();

// A 1920 x 1080 screen of dense UI text: Noto Sans 14 px in three columns,
// lines 21 px apart.
Scene dense_screen();

// Character error rate of the lines read against the scene's lines, spaces
// left out (the models may drop or add them).
double error_rate(const Scene& scene, const std::vector<std::string>& read);

// The same with the spaces scored: both sides' lines joined by one space,
// every white-space run kept as one space (none at the ends); and the word
// error rate (word-level edit distance over the scene's word count) of the
// same texts.
struct SpacedRates {
  double cer = 0, wer = 0;
};
SpacedRates spaced_error_rates(const Scene& scene, const std::vector<std::string>& read);

// CPU time of the calling thread in ms (user and system, page faults
// included): with one intra-op thread the models run on it, and a loaded
// machine disturbs it far less than the wall time.
double thread_cpu_ms();

// Minor page faults of the calling thread so far.
double thread_page_faults();

// One measured run of a scene.
struct Timed {
  double ms = 0, cpu_ms = 0, faults = 0, cer = 0;
  std::string error;  // empty on success
};

// Per repetition: `run` on the scene widened by `step` times a number not
// used before (a size not seen before; the numbers in a scrambled order),
// then `run` on the same image again. Counters: first_ms, repeat_ms,
// first_over_repeat, first_cpu_ms, repeat_cpu_ms, first_faults,
// repeat_faults, cer, max_rss_mb (the process's peak so far).
void first_and_repeat(benchmark::State& state, const Scene& scene, uint32_t step,
                      const std::function<Timed(const Scene&)>& run);

}  // namespace bench_scenes
