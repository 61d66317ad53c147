// Image encodings of the capture commands (window commands): the JPEG data URL
// of a screen-translate capture and the PNG of a snip for the cloud
// refinement. Pure functions of the pixels; callers run them on the blocking
// pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/screen_capture.h"

namespace pelu::commands::capture {

// "data:image/jpeg;base64," and the base64 of a baseline JPEG of quality 75
// with the chrominance at full resolution (no subsampling), alpha dropped;
// "JPEG encode failed: {}" with the encoder's message.
Result<std::string> encode_capture_jpeg(const platform::CaptureImage& image);

// The image as PNG, colour type RGBA, 8 bits a channel, at full size; an
// error text with the encoder's message.
Result<std::vector<std::uint8_t>> encode_capture_png(const platform::CaptureImage& image);

}  // namespace pelu::commands::capture
