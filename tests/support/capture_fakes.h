// A screen-capture layer for tests: screens, work area and active-window frame
// as the test sets them, and a desktop whose pixel at desktop point (x, y)
// is `desktop_pixel(x, y)`, so a test can tell which pixels were captured.
// Every call is recorded in order.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace pelu::testing {

// The colour of the fake desktop at (x, y): red and green from the
// coordinates, blue 0x40, opaque.
inline std::array<std::uint8_t, 4> desktop_pixel(std::int64_t x, std::int64_t y) {
  return {static_cast<std::uint8_t>(x & 0xff), static_cast<std::uint8_t>(y & 0xff), 0x40, 0xff};
}

class FakeScreenCapture : public platform::ScreenCapture {
 public:
  struct CaptureCall {
    platform::CaptureScreen screen;
    platform::CaptureArea area;
  };

  Result<std::vector<platform::CaptureScreen>> screen_list = std::vector<platform::CaptureScreen>{{0, 0, 1920, 1080}};
  Result<platform::SystemRect> work_area_result = platform::SystemRect{0, 0, 1920, 1040};
  Result<std::optional<platform::SystemRect>> frame_result = std::optional<platform::SystemRect>();
  std::optional<std::string> capture_error;
  bool short_buffer = false;  // hand back one byte too few
  bool compositing = true;

  Result<std::vector<platform::CaptureScreen>> screens() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("screens");
    return screen_list;
  }

  Result<platform::CaptureImage> capture_area(const platform::CaptureScreen& screen,
                                              const platform::CaptureArea& area) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("capture_area");
    captures_.push_back({screen, area});
    if (capture_error) return Err{*capture_error};
    auto clipped = platform::clip_area_to_screen(screen, area);
    if (!clipped.ok()) return Err{clipped.take_error()};
    platform::CaptureImage image{clipped->width, clipped->height, {}};
    image.pixels.reserve(std::size_t{image.width} * image.height * 4);
    for (std::uint32_t row = 0; row < image.height; ++row) {
      for (std::uint32_t col = 0; col < image.width; ++col) {
        auto pixel = desktop_pixel(std::int64_t{screen.x} + clipped->x + col, std::int64_t{screen.y} + clipped->y + row);
        image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
      }
    }
    if (short_buffer) image.pixels.pop_back();
    return image;
  }

  Result<platform::SystemRect> work_area() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("work_area");
    return work_area_result;
  }

  Result<std::optional<platform::SystemRect>> active_window_frame() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("active_window_frame");
    return frame_result;
  }

  void sync_display() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("sync_display");
  }

  bool has_compositing_manager() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("has_compositing_manager");
    return compositing;
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<CaptureCall> captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<CaptureCall> captures_;
};

}  // namespace pelu::testing
