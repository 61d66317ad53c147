/*
 * Draws text into RGB images with FreeType and scores a reading against its reference by edit
 * distance. Text is decoded to code points, laid out into pen positions, and painted from a
 * coverage buffer that is blended into the image. Measuring and painting share one layout routine,
 * so line wrapping, tab stops and the start of second-ink text agree with the pixels drawn. The
 * font is opened anew for each measurement or drawing, and an unreadable one yields zero width and
 * no ink rather than an error.
 */
#include "ocr_engine/support/render.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

namespace ocr_engine::testing {
namespace {

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kBoldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// The lead byte gives the sequence length and the following bytes add six bits each: C3 A9 becomes
// 3 << 6 | 0x29, which is U+00E9. Nothing is validated; a sequence cut off by the end of the
// string yields the bits gathered so far.
std::u32string decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Levenshtein distance between two sequences of comparable elements.
template <class Sequence>
size_t edit_distance(const Sequence& a, const Sequence& b) {
  // Two rows are enough: prev holds the distances from the first i - 1 elements of a to each
  // prefix of b, and cur is filled from it.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of dropping an element of a, inserting one of b, or pairing the two, which is
      // free when they are equal.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  // The swap left the last finished row in prev. With a empty the loop never ran, and this is
  // still the right answer, b.size().
  return prev[b.size()];
}

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(std::move(word));
  return words;
}

}  // namespace

// Both faces must exist, since a style without its own font may ask for either.
bool have_font() {
  return std::filesystem::exists(kFont) && std::filesystem::exists(kBoldFont);
}

bool have_font(const char* path) { return path != nullptr && std::filesystem::exists(path); }

namespace {

// A FreeType face of a style's font at its pixel size; `ok` false when the
// file cannot be read.
struct Face {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  bool ok = false;
  explicit Face(const TextStyle& style) {
    // An early return still leaves a constructed object, so the destructor releases whatever had
    // been opened by then.
    if (FT_Init_FreeType(&lib) != 0) return;
    const char* file = style.font ? style.font : style.bold ? kBoldFont : kFont;
    if (FT_New_Face(lib, file, 0, &face) != 0) return;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(style.pixel_size));
    ok = true;
  }
  ~Face() {
    // The face goes before its library, because closing the library also destroys the faces opened
    // from it.
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
  // A copy would release the same FreeType handles a second time.
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
};

// The pen position of every code point of `text` and the width of the whole
// (26.6 fixed point rounded to pixels at the end, as a browser lays a line out).
struct Layout {
  // One entry for each code point, even one whose glyph fails to load, so draw_text can index it
  // alongside the text.
  std::vector<int> pens;
  int width = 0;
};

Layout lay_out(const Face& f, const std::u32string& text, const TextStyle& style) {
  Layout out;
  const bool kern = style.kerning && FT_HAS_KERNING(f.face);
  // Tracking is a fraction of the pixel size, turned into 64ths of a pixel: 0.05 at 20 px is 64,
  // one pixel after each loaded glyph, the last included.
  const auto track = static_cast<FT_Pos>(std::lround(style.tracking * static_cast<float>(style.pixel_size) * 64.0f));
  FT_Pos pen = 0;
  FT_UInt previous = 0;
  for (char32_t cp : text) {
    const FT_UInt glyph = FT_Get_Char_Index(f.face, cp);
    if (kern && previous != 0 && glyph != 0) {
      FT_Vector delta{};
      if (FT_Get_Kerning(f.face, previous, glyph, FT_KERNING_UNFITTED, &delta) == 0) pen += delta.x;
    }
    // Adding 32 rounds to the nearest pixel: 90 gives 1 and 100 gives 2. Only the stored position
    // is rounded; pen keeps its fraction, so the errors do not add up along the line.
    out.pens.push_back(static_cast<int>((pen + 32) >> 6));
    if (FT_Load_Glyph(f.face, glyph, FT_LOAD_DEFAULT) == 0) pen += f.face->glyph->advance.x + track;
    previous = glyph;
  }
  out.width = static_cast<int>((pen + 32) >> 6);
  return out;
}

}  // namespace

int text_advance(const std::string& text, int pixel_size, bool bold) {
  TextStyle style;
  style.pixel_size = pixel_size;
  style.bold = bold;
  return text_advance(text, style);
}

int text_advance(const std::string& text, const TextStyle& style) {
  const Face f(style);
  return f.ok ? lay_out(f, decode(text), style).width : 0;
}

// The top argument is the baseline of the first line, not its upper edge. Lines and their ink
// boxes are appended together and share an index. The page is the same on every run, as nothing in
// it is random.
Page text_page(uint32_t width, uint32_t height, int pixel_size, int left, int top, int pitch, int line_width,
               size_t line_count) {
  static const char* const kWords[] = {
      "local",   "recognition", "runs",    "detection,", "direction", "and",        "models", "one",
      "after",   "another",     "on",      "every",      "captured",  "image;",     "the",    "lines",
      "it",      "finds",       "are",     "grouped",    "into",      "paragraphs", "for",    "translation.",
      "Each",    "page",        "of",      "this",       "report",    "holds",      "about",  "sixty",
      "long",    "rows",        "printed", "at",         "fourteen",  "pixels,",    "with",   "numbers",
      "like",    "2026-12-16",  "or",      "438.90",     "between",   "plain",      "words",  "that",
      "a",       "reader",      "expects", "to",         "see",       "in",         "an",     "ordinary",
      "letter.", "Settings",    "history", "window",     "panel",     "shortcut",   "quick",  "brown",
      "fox",     "jumps",       "over",    "lazy",       "dog"};
  Page page{RgbImage{width, height, std::vector<uint8_t>(size_t{width} * height * 3, 255)}, {}, {}};
  size_t next = 0;
  for (size_t row = 0; row < line_count; ++row) {
    std::string line;
    for (;;) {
      const std::string word = kWords[next % std::size(kWords)];
      const std::string longer = line.empty() ? word : line + " " + word;
      // The word that does not fit is not consumed and opens the next line. A line's first word is
      // accepted whatever its width, otherwise a narrow line_width would loop forever.
      if (!line.empty() && text_advance(longer, pixel_size) > line_width) break;
      line = longer;
      // From 0 the sequence runs 3, 24, 171; the lookup wraps it to the table's size, so 171 picks
      // entry 33, "rows".
      next = next * 7 % 1009 + 3;  // a word order that does not repeat soon
    }
    const int baseline = top + static_cast<int>(row) * pitch;
    page.inks.push_back(draw_text(page.image, line, left, baseline, {pixel_size, 20, 20, 20, false}));
    page.lines.push_back(line);
  }
  return page;
}

// Returns the bounds of the pixels touched, with x1 and y1 exclusive. If the font cannot be read,
// the image is unchanged and the box is empty at the pen position.
InkBox draw_text(RgbImage& image, const std::string& text, int x, int baseline, const TextStyle& style) {
  InkBox box{x, baseline, x, baseline};
  const Face f(style);
  if (!f.ok) return box;
  // Coverage of the whole line first, so that it can be turned as one.
  const int ascent = style.pixel_size, descent = style.pixel_size / 3;
  const std::u32string points = decode(text);
  const Layout layout = lay_out(f, points, style);
  const int width = layout.width;
  const int height = ascent + descent;
  // One column at least keeps the buffer from being empty when the text has no width.
  std::vector<uint8_t> cover(static_cast<size_t>(std::max(width, 1)) * height, 0);
  for (size_t i = 0; i < points.size(); ++i) {
    if (FT_Load_Char(f.face, points[i], FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = f.face->glyph;
    for (unsigned row = 0; row < g->bitmap.rows; ++row) {
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int cx = layout.pens[i] + g->bitmap_left + static_cast<int>(col);
        const int cy = ascent - g->bitmap_top + static_cast<int>(row);
        // Glyphs may reach left of their pen or past the last advance; what falls outside the
        // buffer is cut off.
        if (cx < 0 || cy < 0 || cx >= width || cy >= height) continue;
        uint8_t& c = cover[static_cast<size_t>(cy) * width + cx];
        // Neighbouring glyph bitmaps can overlap, and the maximum keeps a faint edge from erasing
        // a solid stroke.
        c = std::max(c, g->bitmap.buffer[row * g->bitmap.pitch + col]);
      }
    }
  }

  // Reversing the row-major buffer flips rows and columns at once, a half turn within the same
  // rectangle.
  if (style.upside_down) std::reverse(cover.begin(), cover.end());
  const int top = baseline - ascent;
  // The box starts inside out so that the first painted pixel sets all four sides. When no pixel
  // is painted, it is returned in this state.
  box = {x + width, top + height, x, top};
  for (int cy = 0; cy < height; ++cy) {
    for (int cx = 0; cx < width; ++cx) {
      const uint8_t a = cover[static_cast<size_t>(cy) * width + cx];
      const int px = x + cx, py = top + cy;
      if (a == 0 || px < 0 || py < 0 || px >= static_cast<int>(image.width) ||
          py >= static_cast<int>(image.height)) {
        continue;
      }
      uint8_t* p = image.pixels.data() + (static_cast<size_t>(py) * image.width + px) * 3;
      const uint8_t ink[3] = {style.r, style.g, style.b};
      // Blends by coverage, with 127 added to round to nearest: ink 20 over paper 255 at coverage
      // 128 gives 137, and full coverage gives exactly the ink.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((ink[c] * a + p[c] * (255 - a) + 127) / 255);
      box.x0 = std::min(box.x0, px), box.y0 = std::min(box.y0, py);
      box.x1 = std::max(box.x1, px + 1), box.y1 = std::max(box.y1, py + 1);
    }
  }
  return box;
}

namespace {

// Empty pieces are kept, so two tabs in a row advance two stops and an empty line still has one
// piece.
std::vector<std::string> tab_pieces(const std::string& line) {
  std::vector<std::string> pieces(1);
  for (char c : line) {
    if (c == '\t') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

}  // namespace

// Works in two passes, because the image's width is known only once each line has been measured;
// the second pass paints at the positions the first one stored.
RgbImage render_strip(const std::vector<std::string>& lines, const StripStyle& style) {
  const int size = style.pixel_size, tab = style.tab > 0 ? style.tab : 8 * size;
  const uint8_t paper = style.light_on_dark ? 0x26 : 0xf6, ink = style.light_on_dark ? 0xee : 0x1e;
  TextStyle text_style{size, ink, ink, ink, false, style.bold, style.font, style.tracking, style.kerning};
  // Each piece of a line starts at the first tab stop past the previous one's end.
  std::vector<std::vector<std::pair<int, std::string>>> placed;
  int width = 0;
  for (const std::string& line : lines) {
    auto& row = placed.emplace_back();
    int pen = 0;
    for (const std::string& piece : tab_pieces(line)) {
      // A pen exactly on a stop moves to the next one: with stops every 160 px, 150 goes to 160
      // but 160 goes to 320.
      if (!row.empty()) pen = (pen / tab + 1) * tab;
      row.emplace_back(pen, piece);
      std::string drawn = piece;
      // The mark only switches the ink and is not painted, so it must not count towards the width.
      std::erase(drawn, kSecondInk);
      pen += text_advance(drawn, text_style);
    }
    width = std::max(width, pen);
  }
  const int pitch = style.line_pitch > 0 ? style.line_pitch : size * 4 / 3;
  const auto w = static_cast<uint32_t>(width + 2 * style.margin);
  const auto h = static_cast<uint32_t>(pitch * static_cast<int>(lines.size()) + 2 * style.margin);
  RgbImage image{w, h, std::vector<uint8_t>(size_t{w} * h * 3, paper)};
  for (size_t i = 0; i < placed.size(); ++i) {
    // The baseline lies one pixel size below the row's top, which puts the top of draw_text's
    // coverage buffer exactly on that row.
    const int baseline = style.margin + static_cast<int>(i) * pitch + size;
    for (const auto& [x, piece] : placed[i]) {
      // The text after the second-ink mark follows the first part in grey.
      const size_t mark = piece.find(kSecondInk);
      // Without a mark, find returns npos and this takes the whole piece.
      const std::string first = piece.substr(0, mark);
      draw_text(image, first, style.margin + x, baseline, text_style);
      if (mark == std::string::npos) continue;
      TextStyle grey = text_style;
      grey.r = grey.g = grey.b = style.second_ink;
      draw_text(image, piece.substr(mark + 1), style.margin + x + text_advance(first, text_style), baseline, grey);
    }
  }
  return image;
}

// Counts code points, so a wrong accented letter is one error, not two bytes. The divisor is the
// reference length, so extra text can push the rate above 1: "a" read as "abc" scores 2.
double char_error_rate(const std::string& reference, const std::string& hypothesis) {
  const std::u32string a = decode(reference), b = decode(hypothesis);
  if (a.empty()) return b.empty() ? 0.0 : 1.0;
  return static_cast<double>(edit_distance(a, b)) / static_cast<double>(a.size());
}

std::string single_spaced(const std::string& text) {
  std::string out;
  for (const std::string& word : split_words(text)) out += (out.empty() ? "" : " ") + word;
  return out;
}

// One wrong word in three scores 1/3, however many of its letters differ. Spacing between words
// does not matter, and a reference of whitespace alone counts as empty.
double word_error_rate(const std::string& reference, const std::string& hypothesis) {
  const auto want = split_words(reference), got = split_words(hypothesis);
  if (want.empty()) return got.empty() ? 0.0 : 1.0;
  return static_cast<double>(edit_distance(want, got)) / static_cast<double>(want.size());
}

}  // namespace ocr_engine::testing
