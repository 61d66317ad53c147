// The screen-translate capture commands of the window commands:
// `process_screen_translate_zone` (a zone dragged on the overlay) and
// `process_screen_translate` (the rectangle of the setting
// `screen_capture_mode`). Each hides the application's windows, waits for the
// display, captures the rectangle from the first screen, sends the overlay
// its JPEG in "screen-translate-start", shows the overlay again and awaits the
// recognition driver, which emits "screen-translate-segments".
//
// Called by the command table; the payload writer is exposed for tests.
#pragma once

#include <string>

#include "commands/capture_rect.h"
#include "commands/dispatcher.h"

namespace pelu::commands::capture {

inline constexpr const char kScreenTranslateStartEvent[] = "screen-translate-start";
inline constexpr const char kScreenTranslateLabel[] = "screen-translate";

// {"scale_factor":...,"background_image":...,"capture_rect":{"x":..,"y":..,"w":..,"h":..}}
std::string screen_translate_start_json(double scale_factor, const std::string& background_image, float offset_x,
                                        float offset_y, std::uint32_t width, std::uint32_t height);

Answer process_screen_translate_zone(Call& call);
Answer process_screen_translate(Call& call);

}  // namespace pelu::commands::capture
