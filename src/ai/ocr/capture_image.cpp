/*
 * Compares the buffer size with a 128-bit product, because the largest dimensions need 66 bits.
 */
#include "ai/ocr/capture_image.h"

namespace pelu::ocr {

bool covers_all_pixels(const CaptureImage& image) {
  const unsigned __int128 needed = static_cast<unsigned __int128>(image.width) * image.height * 4;
  return image.pixels.size() >= needed;
}

}  // namespace pelu::ocr
