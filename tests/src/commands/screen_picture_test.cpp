/*
 * Checks when take_screen_picture is content with a capture and when it captures again, using a
 * layer that hands out prepared pictures and counts the calls. A picture of the size asked with
 * more than one colour is taken at once. A wrong size or a single colour costs a display sync and
 * a retake, until the retakes are used up. Then a picture of one colour is answered as it is,
 * while a wrong size becomes an error.
 */
#include "commands/screen_picture.h"

#include <gtest/gtest.h>

#include <deque>

namespace pelu::commands::capture {
namespace {

using platform::CaptureImage;

CaptureImage filled(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  // Four bytes a pixel, all of the same shade. The width is widened first so that the product is
  // not formed in 32 bits.
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, shade)};
}

CaptureImage textured(std::uint32_t width, std::uint32_t height) {
  CaptureImage image = filled(width, height, 200);
  // For 40x30 this is pixel 600, the start of row 15. The first pixel keeps its 200, which the
  // cases below expect as first_shade.
  image.pixels[4 * (std::size_t{width} * height / 2)] = 10;  // one dark pixel
  return image;
}

// Hands out the pictures it is given, one a call, and counts the syncs.
class ScriptedCapture : public platform::ScreenCapture {
 public:
  // Must hold at least one picture before a capture, since front() needs one.
  std::deque<CaptureImage> pictures;
  int captures = 0, syncs = 0;

  Result<std::vector<platform::CaptureScreen>> screens() override { return std::vector<platform::CaptureScreen>{}; }
  Result<CaptureImage> capture_area(const platform::CaptureScreen&, const platform::CaptureArea&) override {
    ++captures;
    CaptureImage next = pictures.front();
    // The last picture stays and answers all further calls, so one entry is enough for "each
    // time".
    if (pictures.size() > 1) pictures.pop_front();
    return next;
  }
  Result<platform::SystemRect> work_area() override { return platform::SystemRect{}; }
  Result<std::optional<platform::SystemRect>> active_window_frame() override {
    return std::optional<platform::SystemRect>();
  }
  void sync_display() override { ++syncs; }
  bool has_compositing_manager() override { return false; }
};

TEST(ScreenPicture, TakenAgainWhenPlainlyNotTheScreen) {
  const platform::CaptureScreen screen{0, 0, 100, 80};
  const platform::CaptureArea area{10, 10, 40, 30};
  // Two retakes allow three captures in all, the count the two "each time" cases reach.
  const PictureRetakes quick{2, std::chrono::milliseconds(1)};
  struct Case {
    const char* name;
    std::vector<CaptureImage> pictures;
    int captures;
    bool ok;
    std::uint8_t first_shade;  // of the picture answered
  };
  const std::vector<Case> cases = {
      {"a picture of the screen", {textured(40, 30)}, 1, true, 200},
      {"too small, then whole", {textured(12, 9), textured(40, 30)}, 2, true, 200},
      {"one colour, then drawn", {filled(40, 30, 0), textured(40, 30)}, 2, true, 200},
      {"one colour each time: the screen is blank", {filled(40, 30, 7)}, 3, true, 7},
      {"of the wrong size each time", {textured(40, 29)}, 3, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCapture layer;
    layer.pictures.assign(c.pictures.begin(), c.pictures.end());
    auto picture = take_screen_picture(layer, screen, area, quick);
    EXPECT_EQ(layer.captures, c.captures);
    // One sync for each retake and none for the first capture.
    EXPECT_EQ(layer.syncs, c.captures - 1);
    ASSERT_EQ(picture.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(picture->width, 40u);
      EXPECT_EQ(picture->pixels.front(), c.first_shade);
    } else {
      EXPECT_EQ(picture.error(), "the screen could not be pictured: the picture is 40x29, not the 40x30 asked");
    }
  }
}

TEST(ScreenPicture, OneColourLooksAtEveryPixel) {
  EXPECT_TRUE(one_colour(filled(3, 2, 9)));
  EXPECT_FALSE(one_colour(textured(3, 2)));
  CaptureImage last = filled(3, 2, 9);
  // Byte 22 of 24, in the sixth and last pixel: a comparison that stopped early would miss it.
  last.pixels[4 * 5 + 2] = 10;  // the last pixel's blue
  EXPECT_FALSE(one_colour(last));
  // A picture without pixels does not count as one colour.
  EXPECT_FALSE(one_colour(filled(0, 0, 0)));
}

}  // namespace
}  // namespace pelu::commands::capture
