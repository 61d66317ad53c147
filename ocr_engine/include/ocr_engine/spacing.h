// Spaces of a recognised line placed from its characters' positions, for the
// capture roads: on small and bold screen text, and between words set apart
// by a wide gap, the recognizer often reads every letter but leaves the space
// out. The greedy CTC decoding knows the output step of every character it
// emits, hence its x in the line image the model read. The ink-free gap
// between two neighbouring characters' inks, each character's ink measured
// against its own contrast, is set beside the same line's other gaps: a gap
// clearly wider than the line's letter gaps is a word gap, so that letter-
// spacing and narrow digits break no word, at any scale. A line set in a
// fixed-width font (its characters' ink centres on a regular pitch) is
// judged by its cells instead: only an empty cell is a gap. Either way the
// recognizer's own weight for the space there must stand clearly above its
// weights between the same line's letter pairs, so that a compressed or
// blurred line keeps its spaces. The spaces read stay; a line whose read
// spaces show its gaps already even adds none. A run of spaces, read or
// placed, is one space. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ocr_engine/records.h"

namespace ocr_engine {

// One emitted character (its label text), the output step it was read at,
// the largest weight the recognizer gave the space over the steps since the
// character before it, the last step of the run of steps that read it
// (its step when the run is one step; an earlier value counts as its step),
// and the recognizer's weight for it: the largest over that run.
struct PlacedChar {
  std::string text;
  size_t step = 0;
  float space_before = 0.0f;
  size_t last_step = 0;
  float confidence = 1.0f;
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
  // The same over the whole height of the line image.
  bool column_has_ink_anywhere(uint32_t x, int least) const;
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
// or the widest clear step in the upper half of the gaps not read where that
// lies lower but not under half the spaces read (a word gap JPEG's blur
// narrowed), and none is when the read
// spaces are not clearly wider than the letter gaps (the line is not glued).
// Without, the gaps split at the widest clear
// step between their sorted values (the gap above half as wide again as the
// one below, the split at least an eighth of the text's rows), sought in the
// upper half and in the lower half only when the upper has none (a row of
// lone glyphs set apart); with no clear step at all (a bold or blurred line
// whose letter gaps spread), every gap clearly wider than the median letter
// gap is one, for the recognizer's witness to judge. Fewer than three letter
// gaps, or a split under an eighth of the text's rows, place nothing.
std::vector<bool> word_gaps(const std::vector<double>& gaps, const std::vector<bool>& read_space,
                            uint32_t rows, const std::function<bool(size_t)>& may_space);

// The recognizer's own doubt is the second witness of a word gap the ink
// rule found: it stands where the recognizer gave the space there clearly
// more weight (kWitnessRatio times) than between the same line's letter
// pairs (a high quantile of the gaps neither found nor read as spaces, and
// at least `least_letter`, the weight of noise), or a clear weight of its
// own. A compressed or blurred line, whose weights are all lower, keeps its
// spaces; a narrow digit in its wide cell, weighed like the line's letter
// pairs, gets none. Where kLeastWordsMeasured or more gaps stand so, they
// are the line's own measure of a word gap's weight: a gap the ink rule
// found stands too at 1 / kWitnessRatio of their median weight, when it is
// above kWitnessRatio times the letter pairs' quantile itself (no noise
// floor), so that a line whose every weight JPEG lowered keeps its words.
// `weights[i]` is the space's weight between characters i and i + 1.
std::vector<bool> witnessed(const std::vector<bool>& word, const std::vector<float>& weights,
                            const std::vector<bool>& read_space, float least_letter);
inline constexpr double kLetterWeightQuantile = 0.9;
inline constexpr float kWitnessRatio = 5.0f;
// The noise under the letter pairs' weight: of a line in proportional type,
// and of a line set in cells, whose empty cell is itself a clear witness.
inline constexpr float kLeastLetterWeight = 0.008f;
inline constexpr float kLeastCellLetterWeight = 0.004f;
// A weight that is a space's on any line.
inline constexpr float kClearSpaceWeight = 0.2f;
// Word gaps witnessed on a line that make a measure of its own.
inline constexpr size_t kLeastWordsMeasured = 2;

// The cell pitch of a line set in a fixed-width font, 0 for any other: the
// characters' centres (not set apart by a space read) step by a regular
// advance, each centre within a fraction of it (and the rounding of its
// output step, `per_step` input columns) of its cell's centre. Too few
// characters, or cells under 1.5 steps, tell nothing (0).
double cell_pitch(const std::vector<double>& centres, const std::vector<bool>& read_space, double per_step);
inline constexpr size_t kLeastCells = 5;
inline constexpr double kCellTolerance = 0.2;

// The word gaps of a line set in cells of `pitch`: an empty cell lies
// between the two characters (their centres two pitches apart, and an ink
// gap across most of a cell). A narrow glyph within its cell is no gap.
std::vector<bool> cell_gaps(const std::vector<double>& centres, const std::vector<double>& gaps,
                            const std::vector<bool>& read_space, double pitch);

// The characters' text with the spaces placed: `steps` output steps spread
// over `input_width` input columns of `line` (the model's line image). The
// spaces read stay, one where several were read, none first; a space
// goes in where word_gaps (or cell_gaps) finds a word gap the recognizer's
// weight witnesses, and where the gap is at least kWideGapRows of the
// text's rows whatever the weight (a spaced row of lone glyphs; in cells
// across an empty cell only), but never beside a point between
// two letters or digits (an identifier's member, a number's decimals) nor a
// comma between two digits, unless the recognizer read one there.
std::string place_spaces(const std::vector<PlacedChar>& chars, size_t steps, uint64_t input_width,
                         const RgbImage& line);
inline constexpr double kWideGapRows = 0.6;

// Whether ink of a glyph was left unread: a run of ink columns (two or
// more) farther than kUnreadReachSteps output steps, or kUnreadReachRows of
// the text's rows, from every character's place, and no farther from the
// ink read than kGlyphPartGapRows of the text's rows, as a glyph's parts
// lie. A glyph the recognizer has no label for (a Korean syllable) is read
// as the part of it that looks like one it knows, and the rest of it is
// left so; a widget beside a label (a checkbox, an icon, a focus ring) is
// set apart from it by a wider gap.
bool ink_left_unread(const std::vector<PlacedChar>& chars, size_t steps, uint64_t input_width,
                     const RgbImage& line);
inline constexpr double kUnreadReachSteps = 1.5;
inline constexpr double kUnreadReachRows = 0.3;
inline constexpr double kGlyphPartGapRows = 0.25;

// Whether the ink of the characters read sitting on the baseline (letters
// and digits without a descender or a pointed foot) ends at different heights: their lowest
// ink rows, each over its own columns and the rows its ink spans from the
// text's rows (no neighbouring line's), spread by more than kBaselineSpread
// of the text's height. Screen text sets such glyphs on one baseline; a
// syllable outside the dictionary read as the shapes it is made of ("0l"
// for a circle beside a bar) has them at the heights of its parts. Fewer
// than two such characters tell nothing.
bool baselines_disagree(const std::vector<PlacedChar>& chars, size_t steps, uint64_t input_width,
                        const RgbImage& line);
inline constexpr double kBaselineSpread = 0.25;

// Whether a short reading (at most kLoneGlyphChars characters, spaces read
// included) was not seen in its ink: it leaves a glyph's ink unread and one
// of its characters was read under kSureCharWeight (the recognizer took
// part of an unknown glyph for one it knows), it is one character of a
// script written without spaces read under kSureLoneWideWeight (an unknown
// syllable taken for the ideograph most like it, an icon for the ideograph
// of its shape: "三" for three bars), or its glyphs' baselines disagree. A
// short word beside a widget is seen. Longer readings are seen.
bool reading_unseen(const std::vector<PlacedChar>& chars, size_t steps, uint64_t input_width,
                    const RgbImage& line);
inline constexpr size_t kLoneGlyphChars = 4;
inline constexpr float kSureCharWeight = 0.9f;
// A lone ideograph, kana or syllable drawn as one is read surer than this;
// the glyphs taken for one (a syllable outside the dictionary, an icon) are
// read less surely.
inline constexpr float kSureLoneWideWeight = 0.975f;

}  // namespace ocr_engine
