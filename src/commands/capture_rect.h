// Capture geometry of the capture commands (window commands): logical-to-
// physical conversion, the clamp of a rectangle to a screen, the rectangle of
// a capture mode ("work-area", "active-window") and the wait for the display
// to show the screen without the hidden windows. Called by the snip and
// screen-translate capture commands; pure apart from the platform queries and
// the diagnostic lines on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "platform/screen_capture.h"
#include "runtime/async_runtime.h"

namespace pelu::commands::capture {

// A rectangle in desktop physical pixels.
struct CaptureRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CaptureRect&) const = default;
};

// Writes `text` and a line break to `stream` in one piece and flushes it: the
// capture commands' diagnostic lines.
void write_line(std::FILE* stream, const std::string& text);

// Float to integer as the capture commands convert: truncated toward zero and
// saturated to the type's range; NaN gives 0.
std::int32_t truncate_to_i32(double value);
std::uint32_t truncate_to_u32(double value);

// A rectangle in a window's logical (CSS) pixels, as the pages send it.
struct LogicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Reads the arguments "x", "y" (signed 32-bit), "width" and "height"
// (unsigned 32-bit); a refusal stays in `args`.
LogicalRect read_logical_rect(Args& args);

// A logical rectangle times the scale factor `scale`, converted as above.
CaptureRect to_physical(const LogicalRect& rect, double scale);

CaptureRect screen_rect(const platform::CaptureScreen& screen);

// The part of the rectangle with these edges that lies on `screen`, all sums
// in 64-bit arithmetic; none when its width or height is 0 or less.
std::optional<CaptureRect> clamp_to_screen(std::int64_t left, std::int64_t top, std::int64_t right,
                                           std::int64_t bottom, const platform::CaptureScreen& screen);

// The rectangle `process_screen_translate` captures for the mode text (exact,
// case-sensitive): the work area or the active window's frame cut to `screen`,
// otherwise the whole screen. Never fails; writes its fallback lines to
// standard error.
CaptureRect capture_rect_for_mode(std::string_view mode, const platform::CaptureScreen& screen,
                                  platform::ScreenCapture& layer);

// Lets the display catch up with the windows just hidden: two display syncs on
// the blocking pool. The caller awaits the job and ignores how it ended.
async_runtime::BlockingJob<void> wait_for_compositor(std::shared_ptr<platform::ScreenCapture> layer);

}  // namespace pelu::commands::capture
