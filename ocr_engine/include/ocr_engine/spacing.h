// Spaces of a recognised line placed from its characters' positions, for the
// capture roads: on small and bold screen text, and between words set apart
// by a wide gap, the recognizer often reads every letter but leaves the space
// out. The greedy CTC decoding knows the output step of every character it
// emits, hence its x in the line image the model read; where the ink between
// two neighbouring characters leaves a background gap wider than
// kSpaceGapOfHeight of the line image's height, the text gets a space there.
// A run of spaces, read or placed, is one space. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ocr_engine/records.h"

namespace ocr_engine {

// One emitted character (its label text) and the output step it was read at.
struct PlacedChar {
  std::string text;
  size_t step = 0;
};

// A gap between the inks of two characters of at least this share of the
// line image's height is a space.
inline constexpr float kSpaceGapOfHeight = 0.2f;

// Columns of `line` (the model's line image) that hold ink: a pixel of the
// rows' middle band further from the line's background luminance than a
// third of the line's contrast. Empty for a line without contrast.
std::vector<bool> ink_columns(const RgbImage& line);

// The characters' text with the spaces placed: `steps` output steps spread
// over `input_width` input columns. A space goes in between two characters
// (neither of them a wide script's character, which sets no spaces) when the
// widest run of ink-free columns between their steps' centres is wide enough;
// runs of spaces become one.
std::string place_spaces(const std::vector<PlacedChar>& chars, size_t steps, uint64_t input_width,
                         const RgbImage& line);

}  // namespace ocr_engine
