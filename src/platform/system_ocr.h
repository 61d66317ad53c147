// The system's own text recognizer, where the desktop has one (Tesseract on
// Linux, platform/linux/tesseract_ocr.h). The program keeps it as managed
// state; without it, system OCR counts as unavailable. The records mirror
// what the snip's system-OCR path reads: a bitmap of 8-bit BGRA pixels going
// in, lines of words with their rectangles coming out, where each read can
// fail on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace pelu::platform {

// 8-bit BGRA pixels, rows packed from the top.
struct SoftwareBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

struct OcrWordRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

struct OcrWord {
  Result<OcrWordRect> bounding_rect = OcrWordRect{};
  Result<std::string> text = std::string();
};

struct OcrLine {
  Result<std::vector<OcrWord>> words = std::vector<OcrWord>{};
};

struct OcrResult {
  Result<std::vector<OcrLine>> lines = std::vector<OcrLine>{};
};

class SystemOcr {
 public:
  virtual ~SystemOcr() = default;
  // The recognizer languages as BCP-47 tags ("en-US"), in the system's order;
  // an entry whose tag cannot be read is an error entry.
  virtual Result<std::vector<Result<std::string>>> recognizer_languages() = 0;
  // The longest side the recognizer accepts; 0 = no limit.
  virtual Result<std::uint32_t> max_image_dimension() = 0;
  virtual Result<OcrResult> recognize(const SoftwareBitmap& bitmap) = 0;
};

}  // namespace pelu::platform
