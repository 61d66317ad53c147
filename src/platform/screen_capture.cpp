#include "platform/screen_capture.h"

#include <algorithm>

#include "shell/shell.h"

namespace pelu::platform {
namespace {

// The layer of a process that has no display.
class NoScreenCapture final : public ScreenCapture {
 public:
  Result<std::vector<CaptureScreen>> screens() override { return Err{kCaptureUnavailable}; }
  Result<CaptureImage> capture_area(const CaptureScreen&, const CaptureArea&) override {
    return Err{kCaptureUnavailable};
  }
  Result<SystemRect> work_area() override { return Err{kCaptureUnavailable}; }
  // Reports success with no active window, unlike the other queries, which fail.
  Result<std::optional<SystemRect>> active_window_frame() override { return std::optional<SystemRect>(); }
  void sync_display() override {}
  bool has_compositing_manager() override { return true; }  // nothing to picture
};

}  // namespace

// With x = -10 and width 100 on a screen 50 wide, left is 0 and right is min(90, 50) = 50, so the
// width becomes 50.
Result<CaptureArea> clip_area_to_screen(const CaptureScreen& screen, const CaptureArea& area) {
  const std::int64_t left = std::max<std::int64_t>(area.x, 0);
  const std::int64_t top = std::max<std::int64_t>(area.y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{area.x} + area.width, screen.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{area.y} + area.height, screen.height);
  // Tested before the unsigned casts below, where a negative difference would wrap to a huge size.
  if (right <= left || bottom <= top) return Err{kAreaSizeInvalid};
  return CaptureArea{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                     static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

std::shared_ptr<ScreenCapture> screen_capture(const shell::App& app) {
  if (auto layer = app.state<ScreenCapture>()) return layer;
  // Holds no state, so one instance, made on first need, serves every caller.
  static const auto none = std::make_shared<NoScreenCapture>();
  return none;
}

}  // namespace pelu::platform
