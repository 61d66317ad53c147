/*
 * Takes a picture of a screen area and judges whether it can be used. take_screen_picture asks the
 * capture layer, then checks the answer with picture_fault and, if the size is right, with
 * one_colour. A doubtful picture leads to a display sync, a pause on the calling thread and
 * another try.
 */
#include "commands/screen_picture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "commands/capture_rect.h"

namespace pelu::commands::capture {

std::optional<std::string> picture_fault(const platform::CaptureImage& image, std::uint32_t width,
                                         std::uint32_t height) {
  if (image.width != width || image.height != height) {
    return fmt::format("the picture is {}x{}, not the {}x{} asked", image.width, image.height, width, height);
  }
  return std::nullopt;
}

bool one_colour(const platform::CaptureImage& image) {
  const std::size_t count = std::size_t{image.width} * image.height;
  // A pixel takes four bytes. A buffer too short for its stated size gives false here, so the loop
  // cannot read past its end.
  if (count == 0 || image.pixels.size() < count * 4) return false;
  const std::uint8_t* first = image.pixels.data();
  for (std::size_t i = 1; i < count; ++i) {
    // Only three of the four bytes count, so pixels that differ in the fourth alone are equal.
    if (std::memcmp(first, first + i * 4, 3) != 0) return false;
  }
  return true;
}

Result<platform::CaptureImage> take_screen_picture(platform::ScreenCapture& layer,
                                                   const platform::CaptureScreen& screen,
                                                   const platform::CaptureArea& area, PictureRetakes retakes) {
  // The clipped area only gives the size to expect; the layer is still asked for the area as
  // given.
  auto clipped = platform::clip_area_to_screen(screen, area);
  if (!clipped.ok()) return Err{clipped.take_error()};
  std::string fault;
  for (int attempt = 0;; ++attempt) {
    auto picture = layer.capture_area(screen, area);
    if (!picture.ok()) return picture;
    auto wrong = picture_fault(*picture, clipped->width, clipped->height);
    const bool blank = !wrong && one_colour(*picture);
    if (!wrong && !blank) return picture;
    fault = wrong ? *wrong : std::string("the picture is one colour all over");
    // With the default of 2, attempts 0, 1 and 2 give at most three pictures and two pauses.
    if (attempt >= retakes.at_most) {
      // A screen that is one colour all over is pictured as it is.
      if (!wrong) return picture;
      break;
    }
    write_line(stderr, fmt::format("[screen-capture] {}; taking it again", fault));
    layer.sync_display();
    std::this_thread::sleep_for(retakes.pause);
  }
  return Err{fmt::format("the screen could not be pictured: {}", fault)};
}

}  // namespace pelu::commands::capture
