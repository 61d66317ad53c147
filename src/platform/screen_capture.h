// The screen-capture layer: the screens of the desktop, the pixels of an area
// of one screen, the work area, the frame of the active window, a wait for
// the display server to have drawn what was asked of it, and whether a
// compositing manager runs.
//
// All rectangles are desktop pixels: physical pixels with the origin at the
// primary screen's top-left corner, so a screen left of or above it has
// negative coordinates. The program keeps one `ScreenCapture` as managed state
// (the X11 one, platform/linux/x11_screen_capture.h); tests put a fake in its
// place. Callers: the snip and screen-translate capture commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/ocr/capture_image.h"
#include "core/result.h"

namespace pelu::shell {
class App;
}

namespace pelu::platform {

// One screen in the order the system enumerates them (the primary one first).
struct CaptureScreen {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CaptureScreen&) const = default;
};

// Captured pixels (4 bytes a pixel, red, green, blue, alpha, rows packed
// from the top) are the OCR side's record.
using ocr::CaptureImage;

// A rectangle as the system reports it: four edges.
struct SystemRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const SystemRect&) const = default;
};

inline constexpr const char* kAreaSizeInvalid = "Area size is invalid";
inline constexpr const char* kCaptureUnavailable = "screen capture is not available";

// An area of a screen, relative to the screen's top-left corner.
struct CaptureArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CaptureArea&) const = default;
};

// The part of `area` that lies on `screen` (both edges of each side in 64-bit
// arithmetic), or kAreaSizeInvalid when nothing is left.
Result<CaptureArea> clip_area_to_screen(const CaptureScreen& screen, const CaptureArea& area);

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  virtual Result<std::vector<CaptureScreen>> screens() = 0;
  // The pixels of `area` (relative to `screen`), cut to the screen first:
  // kAreaSizeInvalid when nothing is left.
  virtual Result<CaptureImage> capture_area(const CaptureScreen& screen, const CaptureArea& area) = 0;
  // The primary screen without panels and docks; an error text when the
  // desktop does not publish it.
  virtual Result<SystemRect> work_area() = 0;
  // The visible frame of the active window (one named active but off the
  // screen, such as the program's own put away, gives way to the topmost
  // window on the screen of another program); none when no window is
  // active, an error text when its frame cannot be read.
  virtual Result<std::optional<SystemRect>> active_window_frame() = 0;
  // Returns once the display server has handled every request made so far.
  virtual void sync_display() = 0;
  // Whether a compositing manager runs: without one a see-through window
  // shows a picture of the screen taken before it was mapped.
  virtual bool has_compositing_manager() = 0;
};

// The layer the program keeps as managed state; without one, every query
// fails with kCaptureUnavailable.
std::shared_ptr<ScreenCapture> screen_capture(const shell::App& app);

}  // namespace pelu::platform
