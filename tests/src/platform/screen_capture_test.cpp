/*
 * Runs clip_area_to_screen over a table of areas on one 1920 by 1080 screen, expecting either the
 * cut area or kAreaSizeInvalid.
 */
#include "platform/screen_capture.h"

#include <gtest/gtest.h>

namespace pelu::platform {
namespace {

TEST(ScreenCapture, AreasAreCutToTheScreen) {
  // The screen starts at x -1920, yet results start at 0: areas count from the screen's own
  // corner.
  const CaptureScreen screen{-1920, 0, 1920, 1080};
  struct Case {
    CaptureArea area;
    std::optional<CaptureArea> expected;  // none: "Area size is invalid"
  };
  // Second row: -3 + 10 leaves width 7. The INT32_MAX row would wrap in 32-bit sums.
  const Case cases[] = {
      {{15, 30, 9, 10}, CaptureArea{15, 30, 9, 10}},
      {{-3, -5, 10, 10}, CaptureArea{0, 0, 7, 5}},
      {{1910, 1070, 50, 50}, CaptureArea{1910, 1070, 10, 10}},
      {{1920, 0, 10, 10}, std::nullopt},
      {{0, 0, 0, 10}, std::nullopt},
      {{-20, 0, 10, 10}, std::nullopt},
      {{INT32_MAX, 0, UINT32_MAX, 10}, std::nullopt},
      {{-100, -100, UINT32_MAX, UINT32_MAX}, CaptureArea{0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    auto clipped = clip_area_to_screen(screen, c.area);
    if (c.expected) {
      ASSERT_TRUE(clipped.ok()) << c.area.x << "," << c.area.y;
      EXPECT_EQ(*clipped, *c.expected);
    } else {
      ASSERT_FALSE(clipped.ok());
      EXPECT_EQ(clipped.error(), kAreaSizeInvalid);
    }
  }
}

}  // namespace
}  // namespace pelu::platform
