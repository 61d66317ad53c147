// The system recognizer's path of a snip, portable part: sizing the capture
// to the recognizer's largest side, RGBA to BGRA, copying into the locked
// bitmap plane, and turning the recognizer's lines of words into segments
// (source "windows") in capture pixels. The recognizer itself is the
// platform's (platform/system_ocr.h; Tesseract on Linux). Caller: the snip
// command.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ai/ocr/capture_image.h"
#include "ai/ocr/segment.h"
#include "core/result.h"
#include "platform/system_ocr.h"

namespace pelu::ocr {

// The size after reduction and the factor from bitmap to capture pixels.
struct ReducedSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double factor = 1.0;
};
// Nothing is reduced when the limit is 0, a side is 0 or the longer side fits.
ReducedSize reduced_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension);

// Copies exactly `bytes.size()` bytes to `data + start_index`, refusing a null
// pointer, a negative start and a plane that cannot hold them
// ("locked bitmap plane smaller than the capture").
Status copy_into_plane(std::uint8_t* data, std::uint32_t capacity, std::int32_t start_index,
                       const std::vector<std::uint8_t>& bytes);

// The capture as a BGRA bitmap of at most `max_dimension` on its longer side
// (linear resampling), with the factor back to capture pixels.
Result<std::pair<platform::SoftwareBitmap, double>> capture_to_software_bitmap(const CaptureImage& image,
                                                                              std::uint32_t max_dimension);

// One segment per line with kept words (text not only white space) and an
// area; boxes times `factor`.
Result<std::vector<OcrSegment>> read_windows_ocr_lines(const platform::OcrResult& result, double factor);

}  // namespace pelu::ocr
