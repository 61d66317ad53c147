// The two events by which a screen translation hands its outcome to the
// overlay: "screen-translate-segments" (the paragraphs, always one tile, the
// last message) and "screen-translate-source-error" (recognition failed).
// Sent to all windows as JSON text written by segments_json.h; a failed emit
// is dropped without a word. Caller: the screen-translate driver.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/ocr/segment.h"

namespace pelu::shell {
class App;
}

namespace pelu::ocr {

inline constexpr const char kScreenTranslateSegmentsEvent[] = "screen-translate-segments";
inline constexpr const char kScreenTranslateSourceErrorEvent[] = "screen-translate-source-error";

// {"segments":[...],"tileIndex":0,"totalTiles":1,"done":true}
std::string screen_translate_segments_json(const std::vector<OcrSegment>& segments);
// {"lang":...,"message":...}
std::string screen_translate_source_error_json(std::string_view lang, std::string_view message);

void emit_screen_translate_segments(shell::App& app, std::vector<OcrSegment> segments);
void emit_screen_translate_source_error(shell::App& app, std::string_view lang, std::string_view message);

}  // namespace pelu::ocr
