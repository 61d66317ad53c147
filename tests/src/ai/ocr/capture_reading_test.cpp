// The capture roads on the real models (the PP-OCRv4 files of the third-party
// cache under the catalogue's names): rendered strips of screen text, as a
// user drags them, come back word for word and space for space through the
// snip's job and the zone's driver, with boxes in the capture's pixels; small
// regular and bold UI text too, words set apart by several blanks (one space
// each), and lone digits of a gutter or a spaced row.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ai/ocr/local_job.h"
#include "ai/ocr/screen_translate.h"
#include "commands/snip_command.h"
#include "ocr_engine/support/render.h"
#include "support/capture_test_app.h"
#include "support/real_ocr_app.h"

namespace pelu::ocr {
namespace {

struct Strip {
  const char* name;
  std::vector<std::string> lines;  // a tab moves to the next column
  ocr_engine::testing::StripStyle style;
  std::size_t boxes = 0;  // lines the snip reads: one a line unless given
  bool zone_in_order = true;  // false: the zone's paragraphs may group the columns apart
};

// The words of a text in sorted order.
std::vector<std::string> sorted_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  std::sort(words.begin(), words.end());
  return words;
}

CaptureImage render_strip(const Strip& strip) {
  return pelu::testing::capture_image_of(ocr_engine::testing::render_strip(strip.lines, strip.style));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : " ") + line;
  return out;
}

const Strip kStrips[] = {
    {"two lines of 16 pt, tight",
     {"The quick brown fox jumps over the lazy dog.", "Please send the report tomorrow morning."},
     {21, 6}},
    {"one line of 12 px, tight", {"Open the panel with Ctrl+Alt+T"}, {12, 3}},
    {"two lines of 14 px, light on dark",
     {"Translate the selected text", "and read it in the panel"},
     {14, 5, true}},
    {"one line of 16 px, tight", {"Lines come back with boxes"}, {16, 3}},
    {"three lines of 20 px, loose, light on dark",
     {"Please send the report", "tomorrow morning before", "the meeting starts"},
     {20, 30, true}},
    {"one line of 24 px, loose", {"Select a region to translate"}, {24, 30}},
    // Small regular and bold UI text, words set apart by wide gaps, lone tokens.
    {"two lines of 12 px",
     {"Choose how often reminders appear", "Show all notifications on this screen"},
     {12, 4}},
    {"bold 13 px", {"Delete the selected files from this folder"}, {13, 4, false, true}},
    {"bold 15 px, light on dark", {"Show hidden files and folders"}, {15, 4, true, true}},
    {"bold 16 px", {"Delete the selected files from this folder"}, {16, 4, false, true}},
    {"bold 18 px, light on dark", {"Move the window to the next screen"}, {18, 4, true, true}},
    {"bold 20 px, two lines", {"New message from the team", "Reply to all"}, {20, 5, false, true}},
    {"menu of 12 px, three blanks apart", {"File   Edit   View   Help"}, {12, 4}},
    {"menu of 14 px, four blanks apart, light on dark",
     {"File    Edit    View    Tools    Help"},
     {14, 4, true}},
    {"spaced row of 16 px", {"5 x 2 = 10 ok"}, {16, 4}},
    {"line-number gutter of 16 px", {"7", "8", "9", "10", "11"}, {16, 4}},
    {"gutter of 13 px beside code",
     {"1\tlet total = 0;", "2\tfor (const item of items)", "3\ttotal += item.price;", "4\treturn total;"},
     {13, 4, false, false, 30},
     8,
     false},
};

using CaptureReading = pelu::testing::RealOcrAppTest;

TEST_F(CaptureReading, SnipAndZoneReadEveryWordAndSpaceOfScreenText) {
  ASSERT_TRUE(app->start().ok());
  for (const Strip& strip : kStrips) {
    SCOPED_TRACE(strip.name);
    const CaptureImage image = render_strip(strip);
    const std::string want = ocr_engine::testing::single_spaced(joined(strip.lines));

    // The snip: the job's lines joined as the panel gets them.
    auto lines = run_local_ocr_job(app->app(), image);
    ASSERT_TRUE(lines.ok()) << lines.error();
    EXPECT_EQ(lines->size(), strip.boxes > 0 ? strip.boxes : strip.lines.size());
    for (const OcrSegment& line : *lines) {
      EXPECT_GE(line.bbox.x, 0.0f);
      EXPECT_GE(line.bbox.y, 0.0f);
      EXPECT_LE(line.bbox.x + line.bbox.w, static_cast<float>(image.width));
      EXPECT_LE(line.bbox.y + line.bbox.h, static_cast<float>(image.height));
    }
    const auto snip = commands::capture::build_snip_result(std::move(lines).value(), 1.0);
    EXPECT_EQ(ocr_engine::testing::single_spaced(snip.full_text), want);

    // The zone: the driver's paragraphs, moved by the zone's offset on the screen.
    app->shell->clear_records();
    run_screen_translate(app->app(), image, "auto", 300, 200);
    const auto events = pelu::testing::events_named(*app->shell, "screen-translate-segments");
    ASSERT_EQ(events.size(), 1u);
    const Json& segments = events[0]["payload"]["segments"];
    ASSERT_FALSE(segments.empty()) << events[0]["payload"].dump();
    std::vector<std::string> texts;
    for (const Json& segment : segments) {
      texts.push_back(segment["text"].get<std::string>());
      const Json& box = segment["bbox"];
      EXPECT_GE(box["x"].get<double>(), 300.0);
      EXPECT_GE(box["y"].get<double>(), 200.0);
      EXPECT_LE(box["x"].get<double>() + box["w"].get<double>(), 300.0 + image.width);
      EXPECT_LE(box["y"].get<double>() + box["h"].get<double>(), 200.0 + image.height);
    }
    if (strip.zone_in_order) {
      EXPECT_EQ(ocr_engine::testing::single_spaced(joined(texts)), want);
    } else {
      EXPECT_EQ(sorted_words(joined(texts)), sorted_words(want));
    }
  }
}

}  // namespace
}  // namespace pelu::ocr
