// Text rendering for the OCR tests and benchmarks: draws UTF-8 lines with a
// TrueType font (FreeType, DejaVu Sans, regular or bold) onto RGB images,
// upright or turned by 180 degrees, and reports where the ink went; strips of
// screen text as a user drags over them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ocr_engine/records.h"

namespace ocr_engine::testing {

struct InkBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
};

struct TextStyle {
  int pixel_size = 32;
  uint8_t r = 0, g = 0, b = 0;
  bool upside_down = false;
  bool bold = false;  // DejaVu Sans Bold
  const char* font = nullptr;  // a font file in place of DejaVu Sans (bold or not)
  float tracking = 0;  // letter-spacing: this share of the pixel size after every character
  bool kerning = false;  // the font's kerning pairs applied (where its file has them)
};

// Font files of the screen fonts the tests and benchmarks read (Debian's
// fonts-dejavu-core, fonts-liberation2, fonts-noto-core, fonts-noto-mono).
namespace fonts {
inline constexpr const char* kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
inline constexpr const char* kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline constexpr const char* kLiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
inline constexpr const char* kLiberationSansBold = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";
inline constexpr const char* kLiberationSerif = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
inline constexpr const char* kLiberationMono = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";
inline constexpr const char* kNotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
inline constexpr const char* kNotoSansBold = "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf";
inline constexpr const char* kNotoMono = "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf";
}  // namespace fonts

// Whether a font file is there to draw with.
bool have_font(const char* path);

// Draws `text` with its baseline starting at (x, baseline); an upside-down
// line is drawn turned by 180 degrees within the same box.
InkBox draw_text(RgbImage& image, const std::string& text, int x, int baseline, const TextStyle& style = {});

bool have_font();

// Width in pixels of `text` drawn at `pixel_size` (the sum of its advances).
int text_advance(const std::string& text, int pixel_size, bool bold = false);
// The same in a style's font, letter-spacing and kerning.
int text_advance(const std::string& text, const TextStyle& style);

// In a strip's line, the text after this mark is drawn in the strip's second
// ink (a grey placeholder or note beside a dark label).
inline constexpr char kSecondInk = '\x1e';

// A strip of screen text as a user drags over it: the lines one and a third
// pixel sizes apart (or `line_pitch` pixels), `margin` pixels of paper around them (3 to 6 is a tight
// drag, 30 a loose one), dark ink on light paper or light on dark. A tab in a
// line moves the pen to the next multiple of `tab` pixels from the margin
// (a gutter or a table column).
struct StripStyle {
  int pixel_size = 16;
  int margin = 4;
  bool light_on_dark = false;
  bool bold = false;
  int tab = 0;  // 0: eight pixel sizes
  const char* font = nullptr;  // as TextStyle
  float tracking = 0;
  bool kerning = false;
  uint8_t second_ink = 0x8e;  // the grey of the text after kSecondInk
  int line_pitch = 0;         // 0: a third more than the pixel size
};
RgbImage render_strip(const std::vector<std::string>& lines, const StripStyle& style);

// A page of running text: dark lines on white, each filled with words up to
// `line_width` pixels, starting at `left`, `pitch` pixels apart.
struct Page {
  RgbImage image;
  std::vector<std::string> lines;  // in reading order
  std::vector<InkBox> inks;
};
Page text_page(uint32_t width, uint32_t height, int pixel_size, int left, int top, int pitch, int line_width,
               size_t line_count);

// Character error rate: edit distance over the reference's code points.
double char_error_rate(const std::string& reference, const std::string& hypothesis);

// The text with every white-space run as one blank and none at the ends.
std::string single_spaced(const std::string& text);

// Word error rate: word-level edit distance over the reference's word count
// (words split at white space).
double word_error_rate(const std::string& reference, const std::string& hypothesis);

}  // namespace ocr_engine::testing
