#include "ocr_engine/spacing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace ocr_engine {

namespace {

int luminance(const uint8_t* p) {
  return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
}

// The first code point of a UTF-8 text; 0 when empty.
char32_t first_code_point(const std::string& s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len && static_cast<size_t>(k) < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[static_cast<size_t>(k)]) & 0x3F);
  }
  return cp;
}

// Characters of the scripts written without spaces between words (from the
// CJK radicals on: Han, kana, Hangul, their punctuation and full forms).
bool wide_script(const std::string& text) {
  return first_code_point(text) >= 0x2E80;
}

bool is_space(const std::string& text) {
  return text == " ";
}

}  // namespace

std::vector<bool> ink_columns(const RgbImage& line) {
  const uint32_t w = line.width, h = line.height;
  if (w == 0 || h == 0) return {};
  std::vector<bool> ink(w, false);
  std::vector<int> lum(size_t{w} * h);
  std::array<uint32_t, 256> counts{};
  for (size_t i = 0; i < lum.size(); ++i)
    ++counts[static_cast<size_t>(lum[i] = luminance(&line.pixels[i * 3]))];
  int background = 0;
  for (uint64_t seen = 0;
       background < 255 && (seen += counts[static_cast<size_t>(background)]) * 2 < lum.size();) {
    ++background;
  }
  int contrast = 0;
  for (int v : lum) contrast = std::max(contrast, std::abs(v - background));
  if (contrast < 16) return {};  // no text to speak of
  // The middle band leaves out what a neighbouring line puts into the box.
  const uint32_t top = h / 8, bottom = h - h / 8;
  const int least = contrast / 3;
  for (uint32_t y = top; y < bottom; ++y) {
    const int* row = lum.data() + size_t{y} * w;
    for (uint32_t x = 0; x < w; ++x) {
      if (std::abs(row[x] - background) > least) ink[x] = true;
    }
  }
  return ink;
}

std::string place_spaces(const std::vector<PlacedChar>& chars, size_t steps, uint64_t input_width,
                         const RgbImage& line) {
  std::string out;
  if (chars.empty()) return out;
  const std::vector<bool> ink = steps > 0 ? ink_columns(line) : std::vector<bool>{};
  const double per_step = steps > 0 ? static_cast<double>(input_width) / static_cast<double>(steps) : 0.0;
  const auto centre = [&](size_t step) {
    return static_cast<int64_t>(std::floor((static_cast<double>(step) + 0.5) * per_step));
  };
  const double least_gap = static_cast<double>(line.height) * kSpaceGapOfHeight;
  const auto gap_between = [&](size_t from_step, size_t to_step) {
    const int64_t from = std::max<int64_t>(centre(from_step), 0);
    const int64_t to = std::min<int64_t>(centre(to_step), static_cast<int64_t>(ink.size()));
    int64_t widest = 0, run = 0;
    for (int64_t x = from; x < to; ++x) {
      run = ink[static_cast<size_t>(x)] ? 0 : run + 1;
      widest = std::max(widest, run);
    }
    return static_cast<double>(widest);
  };
  const PlacedChar* previous = nullptr;  // the last character that is not a space
  bool spaced = false;                   // a space was read or placed since it
  for (const PlacedChar& c : chars) {
    if (is_space(c.text)) {
      if (!spaced && !out.empty()) out += ' ';
      spaced = !out.empty();
      continue;
    }
    if (previous && !spaced && !ink.empty() && !wide_script(previous->text) && !wide_script(c.text) &&
        gap_between(previous->step, c.step) >= least_gap) {
      out += ' ';
    }
    out += c.text;
    previous = &c;
    spaced = false;
  }
  return out;
}

}  // namespace ocr_engine
