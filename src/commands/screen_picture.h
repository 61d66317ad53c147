// The picture of an area of the screen that a capture command reads: taken
// once the program's own windows put away before it are off the screen, and
// taken again when it plainly is not the screen's (another size than the
// area asked), or is one colour all over (a screen that has
// not been drawn yet looks so; a screen that is blank stays so and is read
// as it is). Callers: the snip and screen-translate commands, on a worker
// thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/screen_capture.h"

namespace pelu::commands::capture {

// What is wrong with `image` as the picture of an area `width` by `height`:
// none when it is of that size.
std::optional<std::string> picture_fault(const platform::CaptureImage& image, std::uint32_t width,
                                         std::uint32_t height);
// Whether every pixel of `image` has the same colour (none has, for no pixels).
bool one_colour(const platform::CaptureImage& image);

struct PictureRetakes {
  int at_most = 2;                            // further pictures after the first
  std::chrono::milliseconds pause{120};       // before each of them
};

// The pixels of `area` of `screen` (as ScreenCapture::capture_area), taken
// again as the header says; a picture still of the wrong size after the
// retakes is an error text, never an empty picture.
Result<platform::CaptureImage> take_screen_picture(platform::ScreenCapture& layer,
                                                   const platform::CaptureScreen& screen,
                                                   const platform::CaptureArea& area, PictureRetakes retakes = {});

}  // namespace pelu::commands::capture
