#include "scenes.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "ocr_engine/support/images.h"
#include "ocr_engine/support/render.h"

namespace bench_scenes {

namespace t = ocr_engine::testing;

Scene screen() {
  Scene s{"screen_1920x1080", t::solid_image(1920, 1080, 246, 246, 246), {}};
  const char* words[] = {"Settings",
                         "History",
                         "Translate the selected text",
                         "Window layout and shortcuts",
                         "Invoice 2026-12-15 total 438.90",
                         "The quick brown fox jumps",
                         "Lines come back with boxes",
                         "Open the panel with Ctrl+Alt+T"};
  // Row by row, three columns: the order in which reading order returns them.
  int k = 0;
  for (int row = 0; row < 14; ++row) {
    for (int col = 0; col < 3; ++col, ++k) {
      const std::string text = words[(k * 5) % 8];
      t::draw_text(s.image, text, 40 + col * 630, 70 + row * 70, {20 + (k % 3) * 4, 20, 20, 20, false});
      s.lines.push_back(text);
    }
  }
  return s;
}

Scene snip() {
  Scene s{"snip_640x160", t::solid_image(640, 160, 255, 255, 255), {}};
  t::draw_text(s.image, "Select a region to translate", 20, 60, {30});
  t::draw_text(s.image, "and read it in the panel", 20, 125, {30});
  s.lines = {"Select a region to translate", "and read it in the panel"};
  return s;
}

Scene page() {
  Scene s{"a4_150dpi_1240x1754", t::solid_image(1240, 1754, 255, 255, 255), {}};
  const char* text[] = {"Local recognition runs detection, direction and recognition",
                        "models one after another on every captured image, and the",
                        "lines it finds are grouped into paragraphs for translation."};
  for (int row = 0; row < 48; ++row) {
    const std::string line = text[row % 3];
    t::draw_text(s.image, line, 110, 150 + row * 32, {21});
    s.lines.push_back(line);
  }
  return s;
}

// A plain A4 page of 14 px text in 870 px lines, 61 of them: the long lines
// that the direction classifier must leave upright.
Scene dense_page() {
  t::Page page = t::text_page(1240, 1754, 14, 110, 120, 26, 870, 61);
  return Scene{"dense_page_1240x1754", std::move(page.image), std::move(page.lines)};
}

Scene work_area_4k() {
  t::Page page = t::text_page(3840, 2112, 16, 24, 32, 20, 3780, 104);
  return Scene{"work_area_3840x2112", std::move(page.image), std::move(page.lines)};
}

Scene widened(const Scene& scene, uint32_t extra) {
  Scene s{scene.name, t::solid_image(scene.image.width + extra, scene.image.height, 255, 255, 255),
          scene.lines};
  const uint8_t* bg = scene.image.pixels.data();
  for (uint32_t y = 0; y < s.image.height; ++y) {
    uint8_t* row = s.image.pixels.data() + size_t{y} * s.image.width * 3;
    for (uint32_t x = 0; x < s.image.width; ++x) std::copy(bg, bg + 3, row + size_t{x} * 3);
    std::copy_n(scene.image.pixels.data() + size_t{y} * scene.image.width * 3, size_t{scene.image.width} * 3,
                row);
  }
  return s;
}

std::vector<Scene> snip_strips() {
  struct Strip {
    const char* name;
    std::vector<std::string> lines;
    t::StripStyle style;
  };
  const Strip strips[] = {
      {"snip_2l_21px_tight",
       {"The quick brown fox jumps over the lazy dog.", "Please send the report tomorrow morning."},
       {21, 6}},
      {"snip_2l_21px_tall",
       {"The quick brown fox jumps over the lazy dog.", "Please send the report tomorrow morning."},
       {21, 95}},
      {"snip_1l_12px_tight", {"Open the panel with Ctrl+Alt+T"}, {12, 3}},
      {"snip_3l_12px_loose",
       {"Settings saved successfully", "Window layout and shortcuts", "Invoice 2026-12-15 total 438.90"},
       {12, 30}},
      {"snip_2l_14px_tight_dark", {"Translate the selected text", "and read it in the panel"}, {14, 5, true}},
      {"snip_1l_16px_tight", {"Lines come back with boxes"}, {16, 3}},
      {"snip_3l_18px_tight_dark",
       {"The quick brown fox jumps", "over the lazy dog near", "the river bank today"},
       {18, 5, true}},
      {"snip_1l_20px_wide_dark",
       {"Please send the report tomorrow morning before the meeting starts at nine"},
       {20, 4, true}},
      {"snip_1l_24px_loose", {"Select a region to translate"}, {24, 40}},
      {"snip_2l_24px_tight_dark", {"History and settings", "Copy the translation"}, {24, 5, true}},
      // Small regular UI text.
      {"small_2l_12px_tight",
       {"Choose how often reminders appear", "Show all notifications on this screen"},
       {12, 4}},
      {"small_2l_12px_dark",
       {"Remove all items from the list", "Keep the window on top of others"},
       {12, 5, true}},
      // Bold UI text, 13 to 20 px.
      {"bold_1l_13px", {"Delete the selected files from this folder"}, {13, 4, false, true}},
      {"bold_2l_13px_dark", {"Save changes before closing", "Open recent documents"}, {13, 5, true, true}},
      {"bold_1l_14px", {"Check for updates every week"}, {14, 4, false, true}},
      {"bold_1l_15px_dark", {"Show hidden files and folders"}, {15, 4, true, true}},
      {"bold_1l_16px", {"Delete the selected files from this folder"}, {16, 4, false, true}},
      {"bold_2l_16px_loose", {"Account settings", "Sign out of all devices"}, {16, 30, false, true}},
      {"bold_1l_17px", {"Export the report as a table"}, {17, 5, false, true}},
      {"bold_1l_18px_dark", {"Move the window to the next screen"}, {18, 4, true, true}},
      {"bold_1l_19px", {"Print the current page"}, {19, 4, false, true}},
      {"bold_2l_20px", {"New message from the team", "Reply to all"}, {20, 5, false, true}},
      // Words set apart by a wider gap.
      {"gaps_menu_12px", {"File   Edit   View   Help"}, {12, 4}},
      {"gaps_menu_14px_dark", {"File    Edit    View    Tools    Help"}, {14, 4, true}},
      {"gaps_menu_16px_bold", {"Home     Insert     Layout     Review"}, {16, 5, false, true}},
      {"gaps_row_18px", {"Name      Size      Modified"}, {18, 4}},
      // Lone short tokens: a line-number gutter, a table column, a spaced row.
      {"lone_gutter_13px",
       {"1\tlet total = 0;", "2\tfor (const item of items)", "3\ttotal += item.price;", "4\treturn total;"},
       {13, 4, false, false, 30}},
      {"lone_gutter_digits_16px", {"7", "8", "9", "10", "11"}, {16, 4}},
      {"lone_table_14px", {"Apples\t3", "Pears\t12", "Plums\t7", "Cherries\t5"}, {14, 5, false, false, 100}},
      {"lone_row_16px", {"5 x 2 = 10 ok"}, {16, 4}},
      {"lone_row_13px_dark", {"a + b = 9 and c = 4"}, {13, 4, true}},
  };
  std::vector<Scene> out;
  for (const Strip& strip : strips)
    out.push_back({strip.name, t::render_strip(strip.lines, strip.style), strip.lines});
  return out;
}

SpacedRates spaced_error_rates(const Scene& scene, const std::vector<std::string>& read) {
  std::string want, got;
  for (const auto& l : scene.lines) want += l + " ";
  for (const auto& l : read) got += l + " ";
  want = t::single_spaced(want), got = t::single_spaced(got);
  return {t::char_error_rate(want, got), t::word_error_rate(want, got)};
}

double error_rate(const Scene& scene, const std::vector<std::string>& read) {
  std::string want, got;
  for (const auto& l : scene.lines) want += l;
  for (const auto& l : read) got += l;
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::erase_if(want, blank);
  std::erase_if(got, blank);
  return t::char_error_rate(want, got);
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

double thread_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_minflt);
}

void first_and_repeat(benchmark::State& state, const Scene& scene, uint32_t step,
                      const std::function<Timed(const Scene&)>& run) {
  // Sizes in a fixed scrambled order, each one new: captures come in any
  // size, and strictly growing sizes would make every run the largest yet.
  static const uint32_t order[] = {5, 2, 8, 1, 7, 3, 10, 4, 9, 6, 13, 11, 15, 12, 14};
  static std::map<std::string, size_t> next;
  Timed first, again;
  for (auto _ : state) {
    const size_t k = next[scene.name]++;
    const uint32_t widening = order[k % std::size(order)] + static_cast<uint32_t>(k / std::size(order)) * 16;
    const Scene s = widened(scene, step * widening);
    first = run(s);
    if (first.error.empty()) again = run(s);

    const std::string& error = first.error.empty() ? again.error : first.error;
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["first_ms"] = first.ms;
  state.counters["repeat_ms"] = again.ms;
  state.counters["first_over_repeat"] = first.ms / again.ms;
  state.counters["first_cpu_ms"] = first.cpu_ms;
  state.counters["repeat_cpu_ms"] = again.cpu_ms;
  state.counters["first_faults"] = first.faults;
  state.counters["repeat_faults"] = again.faults;
  state.counters["cer"] = again.cer;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace bench_scenes
