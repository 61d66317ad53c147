#include "ocr_engine/spacing.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string_view>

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

bool LineInk::column_has_ink_anywhere(uint32_t x, int least) const {
  if (x >= width) return false;
  for (uint32_t y = 0; y < height; ++y) {
    if (distance[size_t{y} * width + x] > least) return true;
  }
  return false;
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
  std::vector<bool> whole(centres.size(), false);
  for (size_t i = 0; i < centres.size(); ++i) {
    const double from = i == 0 ? 0.0 : (centres[i - 1] + centres[i]) / 2;
    const double to =
        i + 1 == centres.size() ? static_cast<double>(ink.width) : (centres[i] + centres[i + 1]) / 2;
    const int own = ink.contrast_within(column(from), column(to));
    least[i] = (own >= kLeastContrast ? own : ink.contrast) / 3;
    // A glyph with most of its ink outside the text's rows (an underscore
    // below them) is looked for over the whole height; at the line's ends
    // over as many columns beyond its centre as within.
    const double near_from = i == 0 && centres.size() > 1 ? 2 * centres[0] - to : from;
    const double near_to = i + 1 == centres.size() && i > 0 ? 2 * centres[i] - from : to;
    size_t in_rows = 0, all = 0;
    for (uint32_t y = 0; y < ink.height; ++y) {
      const uint8_t* row = ink.distance.data() + size_t{y} * ink.width;
      for (uint32_t x = column(near_from); x < column(near_to); ++x) {
        const bool inked = row[x] > ink.contrast / 3;
        all += inked ? 1 : 0;
        in_rows += inked && y >= ink.top && y < ink.bottom ? 1 : 0;
      }
    }
    whole[i] = in_rows * 2 < all;
    if (whole[i]) least[i] = ink.contrast / 3;
  }
  for (size_t i = 0; i + 1 < centres.size(); ++i) {
    const uint32_t from = column(centres[i]), to = column(centres[i + 1]);
    const uint32_t mid = column((centres[i] + centres[i + 1]) / 2);
    uint32_t widest = 0, run = 0;
    for (uint32_t x = from; x < to; ++x) {
      const size_t near = x < mid ? i : i + 1;
      run = (whole[near] ? ink.column_has_ink_anywhere(x, least[near]) : ink.column_has_ink(x, least[near])) ? 0
                                                                                                           : run + 1;
      widest = std::max(widest, run);
    }
    gaps[i] = widest;
  }
  return gaps;
}

namespace {

// Each character's ink centre: the mean column of its ink (each column
// weighed by its ink pixels, against the character's own contrast) between
// the midpoints to its neighbours' read centres. The output steps round a
// character's place to a step; its ink does not.
std::vector<double> ink_centres(const LineInk& ink, const std::vector<double>& centres) {
  std::vector<double> out = centres;
  if (ink.contrast < kLeastContrast) return out;
  const auto column = [&](double x) {
    return static_cast<uint32_t>(std::clamp(std::floor(x), 0.0, static_cast<double>(ink.width)));
  };
  for (size_t i = 0; i < centres.size(); ++i) {
    const uint32_t from = column(i == 0 ? 0.0 : (centres[i - 1] + centres[i]) / 2);
    const uint32_t to = column(i + 1 == centres.size() ? static_cast<double>(ink.width)
                                                       : (centres[i] + centres[i + 1]) / 2);
    const int own = ink.contrast_within(from, to);
    const int least = (own >= kLeastContrast ? own : ink.contrast) / 3;
    double mass = 0, moment = 0;
    for (uint32_t x = from; x < to; ++x) {
      double count = 0;
      for (uint32_t y = ink.top; y < ink.bottom; ++y) count += ink.distance[size_t{y} * ink.width + x] > least ? 1 : 0;
      mass += count, moment += count * (x + 0.5);
    }
    if (mass > 0) out[i] = moment / mass;
  }
  return out;
}

}  // namespace

namespace {

// A character's x in the line image: the middle of the run of steps that read it.
double read_centre(const PlacedChar& c, double per_step) {
  const double last = static_cast<double>(std::max(c.step, c.last_step));
  return (static_cast<double>(c.step) + last + 1) / 2 * per_step;
}

}  // namespace

bool ink_left_unread(const std::vector<PlacedChar>& chars, size_t steps, uint64_t input_width,
                     const RgbImage& line) {
  if (steps == 0) return false;
  const double per_step = static_cast<double>(input_width) / static_cast<double>(steps);
  std::vector<double> centres;
  for (const PlacedChar& c : chars) {
    if (!is_space(c.text)) centres.push_back(read_centre(c, per_step));
  }
  const LineInk ink = measure_line_ink(line);
  if (ink.contrast < kLeastContrast || centres.empty()) return false;
  const double rows = ink.bottom - ink.top;
  const double reach = std::max(kUnreadReachSteps * per_step, kUnreadReachRows * rows);
  const int least = ink.contrast / 3;
  // The runs of ink columns (two or more), each read or away from every
  // character read.
  struct Run {
    uint32_t from, to;
    bool read;
  };
  std::vector<Run> runs;
  for (uint32_t x = 0; x < ink.width;) {
    if (!ink.column_has_ink(x, least)) {
      ++x;
      continue;
    }
    const uint32_t from = x;
    while (x < ink.width && ink.column_has_ink(x, least)) ++x;
    if (x - from < 2) continue;
    const bool read = std::any_of(centres.begin(), centres.end(), [&](double c) {
      return c >= static_cast<double>(from) - reach && c <= static_cast<double>(x) + reach;
    });
    runs.push_back({from, x, read});
  }
  // Unread ink as close to read ink as a glyph's parts lie is a part of a
  // glyph not read; ink set apart by a wider gap is another thing.
  for (const Run& unread : runs) {
    if (unread.read) continue;
    for (const Run& read : runs) {
      if (!read.read) continue;
      const double gap = read.from >= unread.to ? read.from - unread.to : unread.from >= read.to ? unread.from - read.to : 0;
      if (gap <= kGlyphPartGapRows * rows) return true;
    }
  }
  return false;
}

namespace {

// Letters and digits whose ink ends on the baseline: ASCII ones without a
// descender (a Q's tail and a J's hook reach below in some fonts) nor a
// pointed foot, whose faint tip ends above it.
bool sits_on_baseline(const std::string& text) {
  if (text.size() != 1) return false;
  const char c = text[0];
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return alnum && std::string_view("gjpqyJQvwVW").find(c) == std::string_view::npos;
}

}  // namespace

bool baselines_disagree(const std::vector<PlacedChar>& chars, size_t steps, uint64_t input_width,
                        const RgbImage& line) {
  if (steps == 0) return false;
  const double per_step = static_cast<double>(input_width) / static_cast<double>(steps);
  std::vector<const PlacedChar*> glyphs;
  std::vector<double> centres;
  for (const PlacedChar& c : chars) {
    if (is_space(c.text)) continue;
    glyphs.push_back(&c);
    centres.push_back(read_centre(c, per_step));
  }
  const LineInk ink = measure_line_ink(line);
  if (ink.contrast < kLeastContrast || glyphs.size() < 2) return false;
  const auto column = [&](double x) {
    return static_cast<uint32_t>(std::clamp(std::floor(x), 0.0, static_cast<double>(ink.width)));
  };
  const int least = ink.contrast / 3;
  int32_t top = -1, lowest = -1, highest_bottom = -1;
  size_t on_baseline = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    // The character's columns: from the midpoint to the one before to the
    // midpoint to the one after, at the reading's ends as many beyond its
    // centre as within (a widget beside the word is none of its ink).
    const double before = i == 0 ? 2 * centres[0] - (centres[0] + centres[1]) / 2 : (centres[i - 1] + centres[i]) / 2;
    const double after =
        i + 1 == glyphs.size() ? 2 * centres[i] - (centres[i - 1] + centres[i]) / 2 : (centres[i] + centres[i + 1]) / 2;
    const uint32_t lo = column(before), hi = column(after);
    // Its own ink: the run of ink columns at (or nearest) its centre within them.
    uint32_t centre = std::clamp(column(centres[i]), lo, hi > lo ? hi - 1 : lo);
    for (uint32_t d = 0; !ink.column_has_ink_anywhere(centre, least) && d < hi - lo; ++d) {
      const uint32_t left = centre >= d ? centre - d : lo, right = centre + d;
      if (left >= lo && ink.column_has_ink_anywhere(left, least)) centre = left;
      else if (right < hi && ink.column_has_ink_anywhere(right, least)) centre = right;
    }
    uint32_t from = centre, to = centre + 1;
    while (from > lo && ink.column_has_ink_anywhere(from - 1, least)) --from;
    while (to < hi && ink.column_has_ink_anywhere(to, least)) ++to;
    // Its rows: those of the text's rows holding its ink, and on up and down
    // while they hold it (a glyph's stroke above or below them), but not
    // across a blank row to a neighbouring line's ink.
    const auto row_has_ink = [&](uint32_t y) {
      const uint8_t* row = ink.distance.data() + size_t{y} * ink.width;
      return std::any_of(row + from, row + to, [&](uint8_t d) { return d > least; });
    };
    int32_t first = -1, last = -1;
    for (uint32_t y = ink.top; y < ink.bottom; ++y) {
      if (!row_has_ink(y)) continue;
      if (first < 0) first = static_cast<int32_t>(y);
      last = static_cast<int32_t>(y);
    }
    if (first >= 0) {
      while (first > 0 && row_has_ink(static_cast<uint32_t>(first - 1))) --first;
      while (static_cast<uint32_t>(last + 1) < ink.height && row_has_ink(static_cast<uint32_t>(last + 1))) ++last;
    }
    if (first < 0) continue;
    top = top < 0 ? first : std::min(top, first);
    if (!sits_on_baseline(glyphs[i]->text)) continue;
    ++on_baseline;
    lowest = std::max(lowest, last);
    highest_bottom = highest_bottom < 0 ? last : std::min(highest_bottom, last);
  }
  if (on_baseline < 2) return false;
  const double height = static_cast<double>(lowest - top + 1);
  return static_cast<double>(lowest - highest_bottom) > kBaselineSpread * height;
}

bool reading_unseen(const std::vector<PlacedChar>& chars, size_t steps, uint64_t input_width,
                    const RgbImage& line) {
  if (chars.empty() || chars.size() > kLoneGlyphChars) return false;
  if (baselines_disagree(chars, steps, input_width, line)) return true;
  // A lone character of a script written without spaces (an ideograph, a
  // syllable) read unsurely: a glyph outside the dictionary taken for the
  // one inside it that looks most alike.
  std::vector<const PlacedChar*> glyphs;
  for (const PlacedChar& c : chars) {
    if (!is_space(c.text)) glyphs.push_back(&c);
  }
  if (glyphs.size() == 1 && wide_script(glyphs[0]->text) && glyphs[0]->confidence < kSureLoneWideWeight) {
    return true;
  }
  const bool sure = std::all_of(chars.begin(), chars.end(), [](const PlacedChar& c) {
    return is_space(c.text) || c.confidence >= kSureCharWeight;
  });
  return !sure && ink_left_unread(chars, steps, input_width, line);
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
    for (const PlacedChar* c : glyphs) centres.push_back(read_centre(*c, per_step));
    const LineInk ink = measure_line_ink(line);
    const std::vector<double> gaps = ink_gaps(ink, centres);
    const auto may_space = [&](size_t i) {
      return !wide_script(glyphs[i]->text) || !wide_script(glyphs[i + 1]->text);
    };
    const std::vector<double> inked = ink_centres(ink, centres);
    const double pitch = cell_pitch(inked, read_space, per_step);
    std::vector<float> weights;
    for (size_t i = 0; i + 1 < glyphs.size(); ++i) weights.push_back(glyphs[i + 1]->space_before);
    const std::vector<bool> word =
        pitch > 0 ? witnessed(cell_gaps(inked, gaps, read_space, pitch), weights, read_space, kLeastCellLetterWeight)
                  : witnessed(word_gaps(gaps, read_space, ink.bottom - ink.top, may_space), weights, read_space,
                              kLeastLetterWeight);
    // A gap as wide as most of the text's height is no letter gap in any
    // type: the lone glyphs of a spaced row ("7 + 8 = 15") stand apart so
    // even where the recognizer weighed no space between them. In cells,
    // only across an empty cell (a narrow glyph leaves wide gaps in its own).
    const double wide = kWideGapRows * (ink.bottom - ink.top);
    const auto apart = [&](size_t i) {
      return wide > 0 && gaps[i] >= wide && !read_space[i + 1] &&
             (pitch == 0 || inked[i + 1] - inked[i] >= 1.5 * pitch);
    };
    for (size_t i = 0; i + 1 < glyphs.size(); ++i) placed[i + 1] = (word[i] || apart(i)) && may_space(i);
    // A point between two letters or digits joins them (a member of an
    // identifier, a number's decimals), as a comma between digits does: its
    // narrow ink leaves wide gaps on both sides, and a space the recognizer
    // did not read goes on neither.
    const auto word_char = [&](size_t i) {
      const std::string& t = glyphs[i]->text;
      return t.size() == 1 && std::isalnum(static_cast<unsigned char>(t[0])) != 0;
    };
    const auto digit = [&](size_t i) {
      const std::string& t = glyphs[i]->text;
      return t.size() == 1 && t[0] >= '0' && t[0] <= '9';
    };
    for (size_t i = 1; i + 1 < glyphs.size(); ++i) {
      const std::string& t = glyphs[i]->text;
      const bool joins = (t == "." && word_char(i - 1) && word_char(i + 1)) || (t == "," && digit(i - 1) && digit(i + 1));
      if (joins && !read_space[i] && !read_space[i + 1]) placed[i] = placed[i + 1] = false;
    }
  }
  std::string out;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (read_space[i] || placed[i]) out += ' ';
    out += glyphs[i]->text;
  }
  if (pending) out += ' ';  // a space read last stays, as the recognizer read it
  return out;
}

std::vector<bool> witnessed(const std::vector<bool>& word, const std::vector<float>& weights,
                            const std::vector<bool>& read_space, float least_letter) {
  std::vector<bool> kept(word.size(), false);
  std::vector<float> letters;
  for (size_t i = 0; i < word.size() && i < weights.size(); ++i) {
    const bool read = i + 1 < read_space.size() && read_space[i + 1];
    if (!word[i] && !read) letters.push_back(weights[i]);
  }
  // A high quantile of the letter pairs' weights, not their largest: one
  // letter pair the recognizer doubted does not silence the line.
  float pairs = 0;
  if (!letters.empty()) {
    const auto at = letters.begin() + static_cast<std::ptrdiff_t>(
                                          std::floor(kLetterWeightQuantile * static_cast<double>(letters.size() - 1)));
    std::nth_element(letters.begin(), at, letters.end());
    pairs = *at;
  }
  const float letter = std::max(least_letter, pairs);
  std::vector<float> found;
  for (size_t i = 0; i < word.size() && i < weights.size(); ++i) {
    kept[i] = word[i] && (weights[i] >= kClearSpaceWeight || weights[i] >= kWitnessRatio * letter);
    if (kept[i]) found.push_back(weights[i]);
  }
  // The line's own word gaps measure the rest: where it has a few, a gap the
  // ink found weighs as a space at a fraction of their median weight, and
  // clearly above its letter pairs' weights without the noise floor. A
  // line through JPEG, whose every weight the blur lowers, keeps the words
  // the floor alone would glue; a narrow glyph's wide gap ("11"), weighed
  // as the letter pairs are, stays glued.
  if (found.size() >= kLeastWordsMeasured) {
    const auto mid = found.begin() + static_cast<std::ptrdiff_t>(found.size() / 2);
    std::nth_element(found.begin(), mid, found.end());
    const float measure = *mid / kWitnessRatio;
    for (size_t i = 0; i < word.size() && i < weights.size(); ++i)
      kept[i] = kept[i] || (word[i] && weights[i] >= measure && weights[i] > kWitnessRatio * pairs);
  }
  return kept;
}

double cell_pitch(const std::vector<double>& centres, const std::vector<bool>& read_space, double per_step) {
  if (centres.size() < kLeastCells + 1 || per_step <= 0) return 0;
  // The pitch of neighbouring characters not set apart by a space read: its
  // median (most are neighbours in a word), and the narrowest (a row of lone
  // glyphs set a cell apart has few neighbours) as the first guesses.
  std::vector<double> pitches;
  for (size_t i = 0; i + 1 < centres.size(); ++i) {
    const double step = centres[i + 1] - centres[i];
    if (!(i + 1 < read_space.size() && read_space[i + 1]) && step >= 1.5 * per_step) pitches.push_back(step);
  }
  if (pitches.empty()) return 0;
  double best = 0, best_fit = kCellTolerance;
  for (double pitch : {median_of(pitches), *std::min_element(pitches.begin(), pitches.end())}) {
    // Every character's cell from the one before, then the pitch and origin
    // that fit the centres best (least squares), three times over.
    std::vector<double> cell(centres.size(), 0);
    double origin = centres[0];
    bool fitted = true;
    for (int round = 0; round < 3 && fitted; ++round) {
      for (size_t i = 1; i < centres.size(); ++i)
        cell[i] = cell[i - 1] + std::max(1.0, std::round((centres[i] - centres[i - 1]) / pitch));
      double sn = 0, sc = 0, snn = 0, snc = 0;
      const double n = static_cast<double>(centres.size());
      for (size_t i = 0; i < centres.size(); ++i)
        sn += cell[i], sc += centres[i], snn += cell[i] * cell[i], snc += cell[i] * centres[i];
      const double det = n * snn - sn * sn;
      fitted = det > 0;
      if (fitted) pitch = (n * snc - sn * sc) / det, origin = (sc - pitch * sn) / n;
      fitted = fitted && pitch >= 1.5 * per_step;  // cells narrower tell nothing from the steps
    }
    if (!fitted) continue;
    // Set in cells, every ink centre lies close to its cell's centre;
    // proportional text drifts off them.
    double worst = 0;
    for (size_t i = 0; i < centres.size(); ++i)
      worst = std::max(worst, std::abs(centres[i] - (origin + pitch * cell[i])));
    if (worst <= best_fit * pitch) best = pitch, best_fit = worst / pitch;
  }
  return best;
}

std::vector<bool> cell_gaps(const std::vector<double>& centres, const std::vector<double>& gaps,
                            const std::vector<bool>& read_space, double pitch) {
  std::vector<bool> word(gaps.size(), false);
  for (size_t i = 0; i < gaps.size() && i + 1 < centres.size(); ++i) {
    const bool read = i + 1 < read_space.size() && read_space[i + 1];
    // An empty cell between the two: two pitches apart, and no ink across most of it.
    word[i] = !read && centres[i + 1] - centres[i] >= 1.5 * pitch && gaps[i] >= 0.6 * pitch;
  }
  return word;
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
  std::vector<double> sorted = letters;
  std::sort(sorted.begin(), sorted.end());
  // The widest clear step between neighbouring gaps, sorted: sought in the
  // upper half (most gaps of a line are letter gaps), and in the lower
  // half only when the upper has none (a row of lone glyphs set apart).
  const auto widest_clear_step = [&](size_t from, size_t to) {
    size_t split = 0;
    double jump = 0;
    for (size_t k = std::max<size_t>(from, 1); k < to; ++k) {
      // Clear: half as wide again, a column wider, and a split of at
      // least an eighth of the text's rows.
      const bool clear = sorted[k] >= kClearlyWider * sorted[k - 1] && sorted[k] - sorted[k - 1] >= 1 &&
                         sorted[k] + sorted[k - 1] >= static_cast<double>(rows) / 4;
      if (clear && sorted[k] - sorted[k - 1] > jump) jump = sorted[k] - sorted[k - 1], split = k;
    }
    return split;
  };
  size_t split = widest_clear_step(sorted.size() / 2, sorted.size());
  double threshold = 0;
  if (!spaces.empty()) {
    // Halfway to the spaces read, or lower where the gaps not read step
    // clearly below that (JPEG's blur narrows some word gaps of a line), but
    // not under half the spaces read (a narrow glyph's wide gap, as beside
    // a colon or a bracket, is far narrower).
    const double letter = median_of(letters), space = median_of(spaces);
    if (space < kClearlyWider * letter) return word;
    threshold = (letter + space) / 2;
    if (split != 0) {
      threshold = std::max(space / 2, std::min(threshold, (sorted[split] + sorted[split - 1]) / 2));
    }
  } else {
    if (split == 0) split = widest_clear_step(1, sorted.size() / 2 + 1);
    // No clear step (a bold or blurred line whose letter gaps spread): every
    // gap clearly wider than the median letter gap, for the witness to judge.
    threshold = split == 0 ? std::max(kClearlyWider * median_of(letters) + 1, static_cast<double>(rows) / 8)
                           : (sorted[split] + sorted[split - 1]) / 2;
  }
  if (threshold < static_cast<double>(rows) / 8) return word;
  for (size_t i = 0; i < gaps.size(); ++i) {
    const bool read = i + 1 < read_space.size() && read_space[i + 1];
    word[i] = !read && may_space(i) && gaps[i] >= threshold;
  }
  return word;
}

}  // namespace ocr_engine
