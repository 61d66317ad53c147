/*
 * Works out which physical pixels a capture takes. A page's rectangle goes through
 * read_logical_rect and to_physical; a capture mode goes through capture_rect_for_mode, which asks
 * the platform layer for edges and has clamp_to_screen cut them to the screen. When the platform
 * gives no usable rectangle, the mode path writes a line to standard error and takes the whole
 * screen instead, so its caller gets a rectangle either way. No state is kept between calls.
 */
#include "commands/capture_rect.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace pelu::commands::capture {
namespace {

// Both limits are compared as doubles before the cast, because casting a double outside the
// integer's range is undefined behaviour. For 32 bits unsigned, 3.9 gives 3, -0.5 gives 0 and 5e9
// gives 4294967295.
template <class Int>
Int truncate_saturated(double value) {
  // NaN fails both comparisons below and would otherwise reach the cast.
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  if (truncated <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (truncated >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(truncated);
}

CaptureRect unavailable(std::string_view mode, const platform::CaptureScreen& screen) {
  write_line(stderr, fmt::format("[screen-capture] '{}' rect unavailable — falling back to full screen", mode));
  return screen_rect(screen);
}

}  // namespace

void write_line(std::FILE* stream, const std::string& text) {
  // The line break is joined on first so that a single fwrite carries the whole line; with two
  // writes, output of another thread could land between them.
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

std::int32_t truncate_to_i32(double value) { return truncate_saturated<std::int32_t>(value); }
std::uint32_t truncate_to_u32(double value) { return truncate_saturated<std::uint32_t>(value); }

LogicalRect read_logical_rect(Args& args) {
  LogicalRect rect;
  rect.x = args.int32("x");
  rect.y = args.int32("y");
  rect.width = args.uint32("width");
  rect.height = args.uint32("height");
  return rect;
}

// Each field is scaled and truncated by itself: at scale 1.5, x 5 and width 101 become 7 and 151.
// The result is not cut to a screen.
CaptureRect to_physical(const LogicalRect& rect, double scale) {
  return {truncate_to_i32(rect.x * scale), truncate_to_i32(rect.y * scale), truncate_to_u32(rect.width * scale),
          truncate_to_u32(rect.height * scale)};
}

CaptureRect screen_rect(const platform::CaptureScreen& screen) {
  return {screen.x, screen.y, screen.width, screen.height};
}

std::optional<CaptureRect> clamp_to_screen(std::int64_t left, std::int64_t top, std::int64_t right,
                                           std::int64_t bottom, const platform::CaptureScreen& screen) {
  left = std::max<std::int64_t>(left, screen.x);
  top = std::max<std::int64_t>(top, screen.y);
  // The sum is formed in 64 bits so that a negative origin or a large width cannot wrap. On a
  // screen with x -1920 and width 1920 the right edge is 0, so a window from -100 to 300 keeps
  // -100 to 0, a width of 100.
  right = std::min<std::int64_t>(right, std::int64_t{screen.x} + screen.width);
  bottom = std::min<std::int64_t>(bottom, std::int64_t{screen.y} + screen.height);
  // A rectangle beside the screen ends up with its right edge left of its left edge. This must be
  // caught before the casts below, which would turn the negative difference into a huge unsigned
  // width.
  if (right - left <= 0 || bottom - top <= 0) return std::nullopt;
  return CaptureRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                     static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

CaptureRect capture_rect_for_mode(std::string_view mode, const platform::CaptureScreen& screen,
                                  platform::ScreenCapture& layer) {
  platform::SystemRect rect;
  if (mode == "work-area") {
    auto area = layer.work_area();
    if (!area.ok()) {
      write_line(stderr, fmt::format("[screen-capture] SystemParametersInfoW(SPI_GETWORKAREA) failed: {}", area.error()));
      return unavailable(mode, screen);
    }
    rect = *area;
  } else if (mode == "active-window") {
    auto frame = layer.active_window_frame();
    if (!frame.ok()) {
      write_line(stderr, fmt::format("[screen-capture] DwmGetWindowAttribute failed: {}", frame.error()));
      return unavailable(mode, screen);
    }
    // The query has two ways to yield nothing: it failed (above), or it succeeded without a frame.
    // Only the failure has an error text to print.
    if (!*frame) return unavailable(mode, screen);
    rect = **frame;
  } else {
    // Any other mode text, a misspelled one included, takes the whole screen without a diagnostic
    // line.
    return screen_rect(screen);
  }
  // Widened before subtracting, since the difference of two 32-bit edges can overflow. A rectangle
  // empty from the start is reported as unavailable; one that merely misses the screen gets the
  // "empty after clamp" line further down.
  if (std::int64_t{rect.right} - rect.left <= 0 || std::int64_t{rect.bottom} - rect.top <= 0) {
    return unavailable(mode, screen);
  }
  auto clamped = clamp_to_screen(rect.left, rect.top, rect.right, rect.bottom, screen);
  if (!clamped) {
    write_line(stderr, fmt::format("[screen-capture] '{}' rect empty after clamp — falling back to full screen", mode));
    return screen_rect(screen);
  }
  return *clamped;
}

async_runtime::BlockingJob<void> wait_for_compositor(std::shared_ptr<platform::ScreenCapture> layer) {
  // The job holds its own share of the layer, so the layer outlives both syncs even if the caller
  // lets go of its pointer first.
  return async_runtime::spawn_blocking_job([layer = std::move(layer)] {
    layer->sync_display();
    layer->sync_display();
  });
}

}  // namespace pelu::commands::capture
