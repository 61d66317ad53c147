#include "ocr_engine/spacing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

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

// Contrast under which a line image holds no text to speak of.
constexpr int kLeastContrast = 16;

// One gap is clearly wider than another at half as wide again.
constexpr double kClearlyWider = 1.5;

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

}  // namespace

LineInk measure_line_ink(const RgbImage& line) {
  LineInk ink;
  const uint32_t w = line.width, h = line.height;
  if (w == 0 || h == 0 || line.pixels.size() < size_t{w} * h * 3) return ink;
  ink.width = w;
  ink.height = h;
  ink.distance.resize(size_t{w} * h);
  std::vector<int> lum(size_t{w} * h);
  std::vector<uint32_t> counts(256, 0);
  for (size_t i = 0; i < lum.size(); ++i)
    ++counts[static_cast<size_t>(lum[i] = luminance(&line.pixels[i * 3]))];
  // The background is the luminance of most of the line: its median.
  int background = 0;
  for (uint64_t seen = 0;
       background < 255 && (seen += counts[static_cast<size_t>(background)]) * 2 < lum.size();) {
    ++background;
  }
  int contrast = 0;
  for (size_t i = 0; i < lum.size(); ++i) {
    ink.distance[i] = static_cast<uint8_t>(std::abs(lum[i] - background));
    contrast = std::max<int>(contrast, ink.distance[i]);
  }
  if (contrast < kLeastContrast) return ink;
  // The line's own rows: of the runs of rows holding at least a quarter of
  // the ink of the inkiest rows, the one with the most ink (the line's body, from
  // its capitals or ascenders down), and an eighth of its height around it.
  // What a box takes in of a neighbouring line, or a rule under the text, is
  // left out.
  const int least = contrast / 3;
  std::vector<uint32_t> row_ink(h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = ink.distance.data() + size_t{y} * w;
    for (uint32_t x = 0; x < w; ++x) row_ink[y] += row[x] > least ? 1u : 0u;
  }
  // The inkiest rows but the few a rule or an underline fills.
  std::vector<uint32_t> by_ink = row_ink;
  const auto inkiest = by_ink.begin() + static_cast<std::ptrdiff_t>(h / 8);
  std::nth_element(by_ink.begin(), inkiest, by_ink.end(), std::greater<>());
  const uint32_t dense = std::max<uint32_t>(*inkiest / 4, 1);
  uint32_t top = 0, bottom = 0;
  uint64_t most = 0;
  for (uint32_t y = 0; y < h;) {
    if (row_ink[y] < dense) {
      ++y;
      continue;
    }
    uint32_t end = y;
    uint64_t mass = 0;
    while (end < h && row_ink[end] >= dense) mass += row_ink[end++];
    if (mass > most) most = mass, top = y, bottom = end;
    y = end;
  }
  const uint32_t margin = (bottom - top + 7) / 8;
  ink.top = top > margin ? top - margin : 0;
  ink.bottom = std::min(h, bottom + margin);
  ink.contrast = contrast;
  return ink;
}

int LineInk::contrast_within(uint32_t from, uint32_t to) const {
  int most = 0;
  to = std::min(to, width);
  for (uint32_t y = top; y < bottom; ++y) {
    const uint8_t* row = distance.data() + size_t{y} * width;
    for (uint32_t x = from; x < to; ++x) most = std::max<int>(most, row[x]);
  }
  return most;
}

bool LineInk::column_has_ink(uint32_t x, int least) const {
  if (x >= width) return false;
  for (uint32_t y = top; y < bottom; ++y) {
    if (distance[size_t{y} * width + x] > least) return true;
  }
  return false;
}

std::vector<double> ink_gaps(const LineInk& ink, const std::vector<double>& centres) {
  std::vector<double> gaps(centres.size() > 1 ? centres.size() - 1 : 0, 0.0);
  if (ink.contrast < kLeastContrast || centres.empty()) return gaps;
  const auto column = [&](double x) {
    return static_cast<uint32_t>(std::clamp(std::floor(x), 0.0, static_cast<double>(ink.width)));
  };
  // Each character's own contrast, over the columns nearer to it than to its
  // neighbours: grey text beside dark text is measured against its own grey.
  std::vector<int> least(centres.size());
  for (size_t i = 0; i < centres.size(); ++i) {
    const double from = i == 0 ? 0.0 : (centres[i - 1] + centres[i]) / 2;
    const double to =
        i + 1 == centres.size() ? static_cast<double>(ink.width) : (centres[i] + centres[i + 1]) / 2;
    const int own = ink.contrast_within(column(from), column(to));
    least[i] = (own >= kLeastContrast ? own : ink.contrast) / 3;
  }
  for (size_t i = 0; i + 1 < centres.size(); ++i) {
    const uint32_t from = column(centres[i]), to = column(centres[i + 1]);
    const uint32_t mid = column((centres[i] + centres[i + 1]) / 2);
    uint32_t widest = 0, run = 0;
    for (uint32_t x = from; x < to; ++x) {
      run = ink.column_has_ink(x, x < mid ? least[i] : least[i + 1]) ? 0 : run + 1;
      widest = std::max(widest, run);
    }
    gaps[i] = widest;
  }
  return gaps;
}

std::string place_spaces(const std::vector<PlacedChar>& chars, size_t steps, uint64_t input_width,
                         const RgbImage& line) {
  // The characters without the spaces read, and where a space was read.
  std::vector<const PlacedChar*> glyphs;
  std::vector<bool> read_space;  // before glyph i
  bool pending = false;
  for (const PlacedChar& c : chars) {
    if (is_space(c.text)) {
      pending = !glyphs.empty();
      continue;
    }
    glyphs.push_back(&c);
    read_space.push_back(pending);
    pending = false;
  }
  std::vector<bool> placed(glyphs.size(), false);
  if (steps > 0 && glyphs.size() > 1) {
    const double per_step = static_cast<double>(input_width) / static_cast<double>(steps);
    std::vector<double> centres;
    for (const PlacedChar* c : glyphs) centres.push_back((static_cast<double>(c->step) + 0.5) * per_step);
    const LineInk ink = measure_line_ink(line);
    const std::vector<double> gaps = ink_gaps(ink, centres);
    const std::vector<bool> word = word_gaps(gaps, read_space, ink.bottom - ink.top, [&](size_t i) {
      return !wide_script(glyphs[i]->text) || !wide_script(glyphs[i + 1]->text);
    });
    // The recognizer's own doubt is the second witness: where it gave the
    // space next to no weight (a narrow digit in its wide cell, a dot in a
    // monospace cell) the gap is none.
    for (size_t i = 0; i + 1 < glyphs.size(); ++i)
      placed[i + 1] = word[i] && glyphs[i + 1]->space_before >= kLeastSpaceWeight;
  }
  std::string out;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (read_space[i] || placed[i]) out += ' ';
    out += glyphs[i]->text;
  }
  if (pending) out += ' ';  // a space read last stays, as the recognizer read it
  return out;
}

std::vector<bool> word_gaps(const std::vector<double>& gaps, const std::vector<bool>& read_space,
                            uint32_t rows, const std::function<bool(size_t)>& may_space) {
  std::vector<bool> word(gaps.size(), false);
  std::vector<double> letters, spaces;
  for (size_t i = 0; i < gaps.size(); ++i) {
    if (i + 1 < read_space.size() && read_space[i + 1]) {
      spaces.push_back(gaps[i]);
    } else if (may_space(i)) {
      letters.push_back(gaps[i]);
    }
  }
  if (letters.size() < 3 || rows == 0) return word;  // too few gaps to judge
  double threshold = 0;
  if (!spaces.empty()) {
    const double letter = median_of(letters), space = median_of(spaces);
    threshold = (letter + space) / 2;
    if (space < kClearlyWider * letter) return word;
  } else {
    std::vector<double> sorted = letters;
    std::sort(sorted.begin(), sorted.end());
    // The widest step between neighbouring gaps, sorted.
    size_t split = 0;
    double jump = 0;
    for (size_t k = 1; k < sorted.size(); ++k) {
      if (sorted[k] - sorted[k - 1] > jump) jump = sorted[k] - sorted[k - 1], split = k;
    }
    if (split == 0 || sorted[split] < kClearlyWider * sorted[split - 1]) return word;
    threshold = (sorted[split] + sorted[split - 1]) / 2;
  }
  if (threshold < static_cast<double>(rows) / 8) return word;
  for (size_t i = 0; i < gaps.size(); ++i) {
    const bool read = i + 1 < read_space.size() && read_space[i + 1];
    word[i] = !read && may_space(i) && gaps[i] >= threshold;
  }
  return word;
}

}  // namespace ocr_engine
