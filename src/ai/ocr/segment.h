// The recognised-text record: one line, or one paragraph once lines are
// grouped, with its box on the captured image, its line height, the optional
// recognition score and backdrop colour, and the name of the engine that read
// it. Produced by the local OCR job (local_job.h) and the system recognizer
// (windows_ocr.h), coloured by backdrop.h, grouped by paragraph.h and written
// to the pages by segments_json.h. Plain data; lists of segments are handed on
// by value from stage to stage.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelu::ocr {

// An upright box in physical pixels, (0, 0) at the top left, y downwards.
struct OcrRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};

// The two engine names a segment can carry; `OcrSegment::source` points at one
// of them and is never built per segment.
inline constexpr const char kSourceWindows[] = "windows";
inline constexpr const char kSourceLocal[] = "quillocr";

struct OcrSegment {
  std::string text;
  OcrRect bbox;
  float lineHeight = 0;              // NOLINT(readability-identifier-naming): the JSON member's name
  std::optional<float> confidence;   // the local engine's score; none for system OCR lines
  std::optional<std::string> bg;     // "#rrggbb" behind the box, once sampled
  const char* source = kSourceLocal;
};

using OcrSegments = std::vector<OcrSegment>;

}  // namespace pelu::ocr
