// The backdrop colour of a segment: the per-channel median of a band of
// pixels 3 wide just outside the segment's box (rounded out to whole pixels),
// clipped to the image, as "#rrggbb"; none when no band pixel lies inside the
// image. Pure; the screen-translate driver calls it for every segment, with
// the box in the capture image's own pixels.
#pragma once

#include <optional>
#include <string>

#include "ai/ocr/capture_image.h"
#include "ai/ocr/segment.h"

namespace pelu::ocr {

std::optional<std::string> sample_backdrop_color(const CaptureImage& image, const OcrRect& box);

}  // namespace pelu::ocr
