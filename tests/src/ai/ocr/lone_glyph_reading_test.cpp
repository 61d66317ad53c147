// Lone glyphs through the snip's job on the real models: columns of single
// digits come back every one, right way up and in order; spaced rows keep
// their operators, in cells too; a toolbar of drawn icons and a glyph outside
// the dictionary read as nothing; lines of text,
// gutters and an upside-down line read as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ai/ocr/local_job.h"
#include "commands/snip_command.h"
#include "ocr_engine/support/render.h"
#include "support/real_ocr_app.h"

namespace pelu::ocr {
namespace {

using ocr_engine::RgbImage;

struct Sheet {
  RgbImage image;
  std::uint8_t ink;
};

Sheet sheet(int width, int height, bool light_on_dark) {
  const std::uint8_t paper = light_on_dark ? 0x26 : 0xf6;
  return {RgbImage{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                   std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, paper)},
          static_cast<std::uint8_t>(light_on_dark ? 0xee : 0x1e)};
}

void write(Sheet& s, const std::string& text, int x, int baseline, int size, bool upside_down = false) {
  ocr_engine::testing::draw_text(s.image, text, x, baseline, {size, s.ink, s.ink, s.ink, upside_down});
}

// Ink over the pixels of [x0, x1) x [y0, y1) that `inside` takes.
template <class Inside>
void fill(Sheet& s, int x0, int y0, int x1, int y1, Inside inside) {
  for (int y = std::max(y0, 0); y < std::min<int>(y1, static_cast<int>(s.image.height)); ++y) {
    for (int x = std::max(x0, 0); x < std::min<int>(x1, static_cast<int>(s.image.width)); ++x) {
      if (!inside(x, y)) continue;
      std::uint8_t* p = s.image.pixels.data() + (static_cast<std::size_t>(y) * s.image.width + x) * 3;
      std::fill_n(p, 3, s.ink);
    }
  }
}

void bar(Sheet& s, int x0, int y0, int x1, int y1) {
  fill(s, x0, y0, x1, y1, [](int, int) { return true; });
}

// A ring (or a disc, with inner radius 0) centred in the cell at (x, y).
void ring(Sheet& s, int x, int y, int size, double outer, double inner) {
  const double c = size / 2.0;
  fill(s, x, y, x + size, y + size, [&](int px, int py) {
    const double d = std::hypot(px + 0.5 - x - c, py + 0.5 - y - c);
    return d <= outer && d >= inner;
  });
}

enum class Icon { menu, frame, square, circle, dot, lens, arrow, gear };

// Simple toolbar icons in a size x size cell.
void draw_icon(Sheet& s, Icon icon, int x, int y, int size) {
  const int t = std::max(2, size / 8), m = size / 8;
  switch (icon) {
    case Icon::menu:  // three bars
      for (int i = 0; i < 3; ++i) bar(s, x + m, y + size / 5 + i * size * 3 / 10, x + size - m, y + size / 5 + i * size * 3 / 10 + t);
      break;
    case Icon::frame:
      fill(s, x + m, y + m, x + size - m, y + size - m, [&](int px, int py) {
        return px < x + m + t || px >= x + size - m - t || py < y + m + t || py >= y + size - m - t;
      });
      break;
    case Icon::square:
      bar(s, x + size / 5, y + size / 5, x + size - size / 5, y + size - size / 5);
      break;
    case Icon::circle:
      ring(s, x, y, size, size * 0.38, size * 0.38 - t);
      break;
    case Icon::dot:
      ring(s, x, y, size, size * 0.3, 0);
      break;
    case Icon::lens:
      ring(s, x - size / 10, y - size / 10, size, size * 0.25, size * 0.25 - t);
      for (int i = 0; i < size / 4; ++i) bar(s, x + size * 3 / 5 + i, y + size * 3 / 5 + i, x + size * 3 / 5 + i + t, y + size * 3 / 5 + i + t);
      break;
    case Icon::arrow:
      bar(s, x + m, y + size / 2 - t / 2, x + size * 5 / 8, y + size / 2 - t / 2 + t);
      for (int i = 0; i < size * 3 / 8; ++i) {
        bar(s, x + size / 2 + i / 2, y + size / 2 - (size * 3 / 8 - i) / 2 - 1, x + size / 2 + i / 2 + 1, y + size / 2 + (size * 3 / 8 - i) / 2 + 1);
      }
      break;
    case Icon::gear:
      ring(s, x, y, size, size * 0.32, size * 0.15);
      for (int k = 0; k < 8; ++k) {
        const double a = k * 3.14159265358979 / 4;
        const int px = static_cast<int>(x + size / 2 + std::cos(a) * size * 0.38);
        const int py = static_cast<int>(y + size / 2 + std::sin(a) * size * 0.38);
        bar(s, px - t / 2 - 1, py - t / 2 - 1, px + t / 2 + 1, py + t / 2 + 1);
      }
      break;
  }
}

struct Row {
  const char* name;
  RgbImage image;
  std::string truth;  // the snip's text
  // False for a line of lone glyphs set evenly: with no letter gaps beside
  // them its gaps cannot be told from tracking, so only the glyphs and their
  // order are checked.
  bool spaces_told = true;
};

std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

// Single glyphs one under the other, `pitch` pixels apart.
Row column(const char* name, const std::vector<std::string>& glyphs, int size, int pitch) {
  Sheet s = sheet(size * 2 + 8, pitch * static_cast<int>(glyphs.size()) + 8, false);
  std::string truth;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    write(s, glyphs[i], 4, 4 + static_cast<int>(i) * pitch + size, size);
    truth += (i == 0 ? "" : " ") + glyphs[i];
  }
  return {name, std::move(s.image), truth};
}

// One line of text; its truth is the line with single spaces.
Row line(const char* name, const std::string& text, int size, bool upside_down = false) {
  Sheet s = sheet(ocr_engine::testing::text_advance(text, size) + 16, size * 2, false);
  write(s, text, 8, size * 2 - size / 2 - 2, size, upside_down);
  return {name, std::move(s.image), ocr_engine::testing::single_spaced(text)};
}

// The same in another font's file, light on dark (a terminal) or dark on light.
Row line_in(const char* name, const std::string& text, int size, const char* font, bool light_on_dark,
            std::string truth) {
  const ocr_engine::testing::TextStyle style{.pixel_size = size, .font = font};
  Sheet s = sheet(ocr_engine::testing::text_advance(text, style) + 24, size * 2, light_on_dark);
  ocr_engine::testing::draw_text(s.image, text, 12, size * 2 - size / 2 - 2,
                                 {.pixel_size = size, .r = s.ink, .g = s.ink, .b = s.ink, .font = font});
  return {name, std::move(s.image), std::move(truth)};
}

Row toolbar(const char* name, const std::vector<Icon>& icons, int size, int gap, bool light_on_dark) {
  Sheet s = sheet(static_cast<int>(icons.size()) * (size + gap) + 8, size + 8, light_on_dark);
  for (std::size_t k = 0; k < icons.size(); ++k) draw_icon(s, icons[k], 4 + static_cast<int>(k) * (size + gap), 4, size);
  return {name, std::move(s.image), ""};
}

std::vector<Row> rows() {
  using enum Icon;
  std::vector<Row> out;
  out.push_back(column("digit column of 16 px", {"3", "8", "6", "9", "2", "5", "0", "8"}, 16, 21));
  out.push_back(column("digit column of 20 px", {"3", "8", "6", "9", "2", "5", "0", "8"}, 20, 26));
  out.push_back(column("digit column of 16 px, 1 to 9", {"1", "4", "7", "0", "6", "9", "2"}, 16, 21));
  out.push_back(column("digit column of 28 px, 1 to 9", {"1", "4", "7", "0", "6", "9", "2"}, 28, 37));
  out.push_back(column("spaced digit column of 16 px", {"9", "6", "0", "3", "8"}, 16, 32));
  out.push_back(column("spaced digit column of 14 px", {"9", "6", "0", "3", "8"}, 14, 28));
  out.push_back(line("spaced row of 16 px", "7 + 1 = 8 yes", 16));
  out.push_back(line("spaced row of 20 px", "3 × 4 = 12", 20));
  out.push_back(line("operators of 14 px", "6 / 3 = 2 and 50 % off", 14));
  out.push_back(line("brackets of 16 px", "( 1 ) # 2", 16));
  out.back().spaces_told = false;
  // A spaced row in a terminal's fixed-width cells keeps its operators apart.
  out.push_back(line_in("spaced row in cells of 14 px", "7 + 8 = 15", 14, ocr_engine::testing::fonts::kDejaVuMono,
                        true, "7 + 8 = 15"));
  // A glyph the dictionary has no label for gives no text, not the label of
  // the part of it that looks like a digit.
  out.push_back(line_in("a lone Korean syllable of 16 px", "\uc774", 16, "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                        false, ""));
  out.push_back(toolbar("toolbar of 20 px, light on dark", {lens, dot, menu, frame, square, circle, arrow, gear}, 20, 20, true));
  out.push_back(toolbar("toolbar of 16 px, light on dark", {lens, dot, menu, frame, square, circle, arrow, gear}, 16, 16, true));
  // As before: lone digits, text lines and a line turned upside down.
  out.push_back(column("line-number gutter of 16 px", {"7", "8", "9", "10", "11"}, 16, 21));
  out.push_back(line("one line of 13 px", "Open the panel with Ctrl+Alt+T", 13));
  out.push_back(line("a lone word of 16 px", "OK", 16));
  out.push_back(line("an upside-down line of 24 px", "Hello from upside down", 24, true));
  return out;
}

CaptureImage capture_of(const RgbImage& rgb) {
  CaptureImage image{rgb.width, rgb.height, std::vector<std::uint8_t>(std::size_t{rgb.width} * rgb.height * 4, 255)};
  for (std::size_t i = 0; i < std::size_t{rgb.width} * rgb.height; ++i) {
    std::copy_n(&rgb.pixels[i * 3], 3, &image.pixels[i * 4]);
  }
  return image;
}

using LoneGlyphReading = pelu::testing::RealOcrAppTest;

TEST_F(LoneGlyphReading, SnipReadsLoneGlyphsRightWayUpInOrderAndNoIcons) {
  ASSERT_TRUE(app->start().ok());
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    auto lines = run_local_ocr_job(app->app(), capture_of(row.image));
    ASSERT_TRUE(lines.ok()) << lines.error();
    const auto snip = commands::capture::build_snip_result(std::move(lines).value(), 1.0);
    if (row.spaces_told) {
      EXPECT_EQ(ocr_engine::testing::single_spaced(snip.full_text), row.truth);
    } else {
      EXPECT_EQ(without_spaces(snip.full_text), without_spaces(row.truth));
    }
  }
}

}  // namespace
}  // namespace pelu::ocr
