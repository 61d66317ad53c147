#include "ocr_engine/assemble.h"

#include <cstdint>

namespace ocr {

namespace {

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes the code point at `pos`; returns its length (1 for a stray byte,
// which never counts as white space).
size_t decode_at(std::string_view s, size_t pos, uint32_t& cp) {
  const auto b = static_cast<unsigned char>(s[pos]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    cp = 0xFFFFFFFF;
    return 1;
  }
  cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c & 0xC0) != 0x80) {
      cp = 0xFFFFFFFF;
      return 1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  return len;
}

}  // namespace

size_t trimmed_text_len(std::string_view text) {
  // Walk forward once, remembering where the last non-space character ends.
  size_t pos = 0, begin = std::string_view::npos, end = 0;
  while (pos < text.size()) {
    uint32_t cp = 0;
    const size_t len = decode_at(text, pos, cp);
    if (!is_white_space(cp)) {
      if (begin == std::string_view::npos) begin = pos;
      end = pos + len;
    }
    pos += len;
  }
  return begin == std::string_view::npos ? 0 : end - begin;
}

std::vector<OcrTextItem> assemble_ocr_items(std::vector<OcrQuad> boxes, std::vector<RecognitionResult> results,
                                            bool detection_used, float text_score) {
  std::vector<OcrTextItem> items;
  const size_t n = std::min(boxes.size(), results.size());
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    RecognitionResult& r = results[i];
    if (trimmed_text_len(r.text) == 0) continue;
    if (detection_used && text_score > r.score) continue;
    items.push_back(OcrTextItem{std::move(r.text), boxes[i], r.score});
  }
  return items;
}

}  // namespace ocr
