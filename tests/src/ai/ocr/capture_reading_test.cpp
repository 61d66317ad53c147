// The capture roads on the real models (the PP-OCRv4 files of the third-party
// cache under the catalogue's names): rendered strips of screen text, as a
// user drags them, come back word for word and space for space through the
// snip's job and the zone's driver, with boxes in the capture's pixels.
#include <gtest/gtest.h>

#include <algorithm>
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
  std::vector<std::string> lines;
  int pixel_size;
  int margin;  // around the ink: 3 to 6 is a tight drag, 30 a loose one
  bool light_on_dark;
};

// The two lines of text are drawn one and a third line heights apart.
CaptureImage render_strip(const Strip& strip) {
  int width = 0;
  for (const auto& line : strip.lines) width = std::max(width, ocr_engine::testing::text_advance(line, strip.pixel_size));
  const int pitch = strip.pixel_size * 4 / 3;
  const auto w = static_cast<std::uint32_t>(width + 2 * strip.margin);
  const auto h = static_cast<std::uint32_t>(pitch * static_cast<int>(strip.lines.size()) + 2 * strip.margin);
  const std::uint8_t paper = strip.light_on_dark ? 0x26 : 0xf6, ink = strip.light_on_dark ? 0xee : 0x1e;
  ocr_engine::RgbImage rgb{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, paper)};
  for (std::size_t i = 0; i < strip.lines.size(); ++i) {
    ocr_engine::testing::draw_text(rgb, strip.lines[i], strip.margin,
                                   strip.margin + static_cast<int>(i) * pitch + strip.pixel_size,
                                   {strip.pixel_size, ink, ink, ink, false});
  }
  CaptureImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) std::copy_n(&rgb.pixels[i * 3], 3, &image.pixels[i * 4]);
  return image;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : " ") + line;
  return out;
}

const Strip kStrips[] = {
    {"two lines of 16 pt, tight", {"The quick brown fox jumps over the lazy dog.", "Please send the report tomorrow morning."},
     21, 6, false},
    {"one line of 12 px, tight", {"Open the panel with Ctrl+Alt+T"}, 12, 3, false},
    {"two lines of 14 px, light on dark", {"Translate the selected text", "and read it in the panel"}, 14, 5, true},
    {"one line of 16 px, tight", {"Lines come back with boxes"}, 16, 3, false},
    {"three lines of 20 px, loose, light on dark",
     {"Please send the report", "tomorrow morning before", "the meeting starts"}, 20, 30, true},
    {"one line of 24 px, loose", {"Select a region to translate"}, 24, 30, false},
};

using CaptureReading = pelu::testing::RealOcrAppTest;

TEST_F(CaptureReading, SnipAndZoneReadEveryWordAndSpaceOfScreenText) {
  ASSERT_TRUE(app->start().ok());
  for (const Strip& strip : kStrips) {
    SCOPED_TRACE(strip.name);
    const CaptureImage image = render_strip(strip);
    const std::string want = joined(strip.lines);

    // The snip: the job's lines joined as the panel gets them.
    auto lines = run_local_ocr_job(app->app(), image);
    ASSERT_TRUE(lines.ok()) << lines.error();
    EXPECT_EQ(lines->size(), strip.lines.size());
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
    EXPECT_EQ(ocr_engine::testing::single_spaced(joined(texts)), want);
  }
}

}  // namespace
}  // namespace pelu::ocr
