// Spaces of a recognised line placed from its characters' positions, for the
// capture roads: on small and bold screen text, and between words set apart
// by a wide gap, the recognizer often reads every letter but leaves the space
// out. The greedy CTC decoding knows the output step of every character it
// emits, hence its x in the line image the model read. The ink-free gap
// between two neighbouring characters' inks, each character's ink measured
// against its own contrast, is set beside the same line's other gaps: a gap
// clearly wider than the line's letter gaps is a word gap, so that letter-
// spacing, monospace cells and narrow digits break no word, at any scale. The
// spaces read stay; a line whose read spaces show its gaps already even adds
// none. A run of spaces, read or placed, is one space. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ocr_engine/records.h"

namespace ocr_engine {

// One emitted character (its label text), the output step it was read at,
// and the largest weight the recognizer gave the space over the steps since
// the character before it.
struct PlacedChar {
  std::string text;
  size_t step = 0;
  float space_before = 0.0f;
};

// The ink of a line image: every pixel's distance from the line's background
// luminance (the median), and the rows of the line's own text: its densest
// rows with room above for ascenders and capitals and a little below for
// descenders, leaving out what a neighbouring line puts into the box.
// `contrast` is the largest distance (0 for a line under the least contrast).
struct LineInk {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> distance;  // width x height
  uint32_t top = 0, bottom = 0;   // the text's rows, bottom exclusive
  int contrast = 0;

  // The largest distance in columns [from, to) of the text's rows.
  int contrast_within(uint32_t from, uint32_t to) const;
  // Whether a pixel of column x in the text's rows lies further than `least`.
  bool column_has_ink(uint32_t x, int least) const;
};
LineInk measure_line_ink(const RgbImage& line);

// The widest ink-free run of columns between each two neighbouring character
// centres (x in the line image): gap i lies between characters i and i + 1.
// A column is ink where a pixel of the text's rows is further from the
// background than a third of the nearer character's own contrast (the
// largest distance in its columns). All 0 for a line without contrast.
std::vector<double> ink_gaps(const LineInk& ink, const std::vector<double>& centres);

// Which gaps are word gaps the recognizer left out. `read_space[i]` says a
// space was read before character i; `may_space(i)` whether characters i and
// i + 1 may be set apart (not a script written without spaces); `rows` the
// height of the text's rows. With spaces read, a gap is a word gap when it
// reaches halfway from the line's median letter gap to its median read space,
// and none is when the read spaces are not clearly wider than the letter
// gaps (the line is not glued). Without, the gaps split at the widest step
// between their sorted values in the upper half when the gaps above it are
// clearly wider than those below. Fewer than three letter gaps, or a split
// under an eighth of the text's rows, place nothing.
std::vector<bool> word_gaps(const std::vector<double>& gaps, const std::vector<bool>& read_space,
                            uint32_t rows, const std::function<bool(size_t)>& may_space);

// A word gap gets its space only where the recognizer gave the space at
// least this weight between the two characters: letter pairs get next to
// none, the word gaps it left out a clear share.
inline constexpr float kLeastSpaceWeight = 0.05f;

// The characters' text with the spaces placed: `steps` output steps spread
// over `input_width` input columns of `line` (the model's line image). The
// spaces read stay, one where several were read, none first; a space
// goes in where word_gaps finds a word gap.
std::string place_spaces(const std::vector<PlacedChar>& chars, size_t steps, uint64_t input_width,
                         const RgbImage& line);

}  // namespace ocr_engine
