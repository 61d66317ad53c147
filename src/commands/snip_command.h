// The snip command of the window commands: `process_snipe` turns a rectangle
// dragged on the sniper overlay into recognised text for the main panel
// ("ocr-result"): the overlay is destroyed, the screen settles, the physical
// rectangle is captured, read by the system recognizer when it is switched on
// (falling back to the local engine) or by the local engine, refined through
// the hosted proxy when high-precision OCR is on, and handed to "main".
//
// Called by the command table; the pieces below are exposed for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ai/ocr/capture_image.h"
#include "ai/ocr/segment.h"
#include "commands/dispatcher.h"
#include "platform/screen_capture.h"

namespace pelu::commands::capture {

inline constexpr const char kOcrResultEvent[] = "ocr-result";
inline constexpr const char kOcrErrorPrefix[] = "OCR Error: ";

// The payload of "ocr-result".
struct OcrSnipResult {
  std::string full_text;
  std::vector<ocr::OcrSegment> segments;  // capture pixels, no offset
  double scale_factor = 1.0;
};

// `full_text` is the segments' texts joined by one blank.
OcrSnipResult build_snip_result(std::vector<ocr::OcrSegment> segments, double scale_factor);
// {"full_text":...,"segments":[...],"scale_factor":...} in the segment writer's form.
std::string snip_result_json(const OcrSnipResult& result);

// The first screen holding the physical point (x, y), else the first screen.
// `screens` is not empty.
const platform::CaptureScreen& choose_snip_screen(const std::vector<platform::CaptureScreen>& screens, std::int32_t x,
                                                  std::int32_t y);

// With high-precision OCR on and the backend settings stored: sends the PNG
// of `kept` to the hosted proxy ("ocr" action) and takes a non-empty text
// answer as the new `full_text`; every failure keeps the text as it was.
void refine_snip_result(shell::App& app, ocr::CaptureImage kept, OcrSnipResult& result);

// The command: arguments x, y (signed 32-bit), width, height (unsigned
// 32-bit) in the overlay's logical pixels; answers null, or an error text
// when no capture could be made (the panel then gets "OCR Error: " and it too).
Answer process_snipe(Call& call);

}  // namespace pelu::commands::capture
