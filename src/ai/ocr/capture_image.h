// One captured screen area as the capture side hands it to recognition and
// backdrop sampling: width and height in physical pixels and the pixel bytes,
// rows from the top, 4 bytes a pixel (red, green, blue, alpha). Readers only
// read it; one image may be shared by the local OCR job and the backdrop
// sampling of the same screen translation.
#pragma once

#include <cstdint>
#include <vector>

namespace pelu::ocr {

struct CaptureImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // at least width * height * 4 bytes
};

// Whether the pixel bytes cover width * height * 4 bytes (64-bit arithmetic).
bool covers_all_pixels(const CaptureImage& image);

}  // namespace pelu::ocr
