/*
 * Carries a capture to the system recognizer's format and brings the recognizer's answer back. A
 * capture is measured, resampled if its longer side exceeds the limit, reordered from RGBA to BGRA
 * and copied into a bitmap. The factor returned with that bitmap has to reach
 * read_windows_ocr_lines together with the recognizer's result, because word boxes are in bitmap
 * pixels and segments in capture pixels. No state is kept between calls, and refused input comes
 * back as an Err text.
 */
#include "ai/ocr/windows_ocr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/text.h"

namespace pelu::ocr {
namespace {

// Keeps a thin side alive under strong reduction: 10000 x 3 limited to 1000 has scale 0.1, so the
// short side is 0.3, rounds to 0 and becomes 1.
std::uint32_t scaled_side(std::uint32_t side, double scale) {
  const double scaled = std::round(static_cast<double>(side) * scale);  // halves away from zero
  // Written as a negated comparison so that NaN also ends up as 1.
  if (!(scaled >= 1.0)) return 1;
  // Converting a double outside the integer's range is undefined behaviour, so the cap comes
  // before the cast.
  if (scaled >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(scaled);
}

// Separable triangle (linear) filter over RGBA rows: the filter widens with
// the reduction, so every source pixel contributes.
struct Taps {
  // weights[k] belongs to source pixel first + k; triangle_taps scales the weights to a sum of 1.
  std::size_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> triangle_taps(std::uint32_t source, std::uint32_t target) {
  const double ratio = static_cast<double>(source) / static_cast<double>(target);
  // The radius stays at one source pixel or more; a narrower filter could fall between pixel
  // centres and gather no weight.
  const double scale = std::max(ratio, 1.0);
  std::vector<Taps> taps(target);
  for (std::uint32_t out = 0; out < target; ++out) {
    const double centre = (out + 0.5) * ratio;
    const auto first = static_cast<std::int64_t>(std::floor(centre - scale));
    const auto last = static_cast<std::int64_t>(std::ceil(centre + scale));
    Taps& tap = taps[out];
    tap.first = static_cast<std::size_t>(std::max<std::int64_t>(first, 0));
    double sum = 0;
    std::vector<double> raw;
    // Clipping to the image keeps first + k a valid index; dividing by the sum makes up for the
    // weight cut off at the borders.
    for (std::int64_t i = static_cast<std::int64_t>(tap.first); i < std::min<std::int64_t>(last, source); ++i) {
      const double distance = std::fabs((i + 0.5) - centre) / scale;
      const double weight = std::max(0.0, 1.0 - distance);
      raw.push_back(weight);
      sum += weight;
    }
    // With no weight gathered, the nearest source pixel is taken whole, which also avoids a
    // division by zero.
    if (sum <= 0) {
      raw.assign(1, 1.0);
      sum = 1.0;
      tap.first = std::min<std::size_t>(static_cast<std::size_t>(centre), source - 1);
    }
    for (double w : raw) tap.weights.push_back(static_cast<float>(w / sum));
  }
  return taps;
}

// Filters columns first and rows second, so a pixel costs the sum of the two tap counts rather
// than their product. It reads pixels without bounds checks; the caller must have made sure that
// the buffer covers width x height x 4 bytes.
std::vector<std::uint8_t> resize_rgba(const CaptureImage& image, std::uint32_t width, std::uint32_t height) {
  const auto columns = triangle_taps(image.width, width);
  const auto rows = triangle_taps(image.height, height);
  // Horizontal pass into floats, then vertical pass into bytes.
  std::vector<float> wide(static_cast<std::size_t>(width) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* source = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
    float* target = wide.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& tap = columns[x];
      for (std::size_t k = 0; k < tap.weights.size(); ++k) {
        const std::uint8_t* pixel = source + (tap.first + k) * 4;
        for (int c = 0; c < 4; ++c) target[x * 4 + c] += tap.weights[k] * pixel[c];
      }
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& tap = rows[y];
    for (std::uint32_t x = 0; x < width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < tap.weights.size(); ++k) {
        const float* pixel = wide.data() + ((tap.first + k) * width + x) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += tap.weights[k] * pixel[c];
      }
      for (int c = 0; c < 4; ++c) {
        // Rounding happens once, after both passes, so the horizontal pass adds no rounding to
        // bytes of its own.
        out[(static_cast<std::size_t>(y) * width + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::round(sum[c]), 0.0f, 255.0f));
      }
    }
  }
  return out;
}

}  // namespace

ReducedSize reduced_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension) {
  const std::uint32_t longer = std::max(width, height);
  if (max_dimension == 0 || width == 0 || height == 0 || longer <= max_dimension) return {width, height, 1.0};
  // Both sides share the scale of the longer one: 4000 x 3000 limited to 2000 gives 2000 x 1500
  // and factor 2.
  const double scale = static_cast<double>(max_dimension) / static_cast<double>(longer);
  return {scaled_side(width, scale), scaled_side(height, scale), 1.0 / scale};
}

Status copy_into_plane(std::uint8_t* data, std::uint32_t capacity, std::int32_t start_index,
                       const std::vector<std::uint8_t>& bytes) {
  const std::uint64_t count = bytes.size();
  // The sign test must precede the cast, which would turn a negative start into a huge number; the
  // 64-bit sum cannot wrap past the capacity.
  if (data == nullptr || start_index < 0 ||
      static_cast<std::uint64_t>(start_index) + count > static_cast<std::uint64_t>(capacity)) {
    return Err{"locked bitmap plane smaller than the capture"};
  }
  if (count > 0) std::memcpy(data + start_index, bytes.data(), count);
  return {};
}

Result<std::pair<platform::SoftwareBitmap, double>> capture_to_software_bitmap(const CaptureImage& image,
                                                                              std::uint32_t max_dimension) {
  const ReducedSize size = reduced_size(image.width, image.height, max_dimension);
  const bool reduce = size.width != image.width || size.height != image.height;
  // Has to run before resize_rgba, which trusts the buffer length. The path without reduction is
  // checked by the byte count further down.
  if (reduce && !covers_all_pixels(image)) return Err{"locked bitmap plane smaller than the capture"};

  // Exactly width x height x 4 bytes of the size the bitmap gets, in 64-bit arithmetic.
  const std::uint64_t byte_count = static_cast<std::uint64_t>(size.width) * size.height * 4;
  std::vector<std::uint8_t> copy;
  if (reduce) {
    copy = resize_rgba(image, size.width, size.height);
  } else {
    // Drops a trailing partial pixel, so the swap below works on whole groups of four bytes.
    const std::size_t whole = image.pixels.size() / 4 * 4;
    copy.assign(image.pixels.begin(), image.pixels.begin() + static_cast<std::ptrdiff_t>(whole));
  }
  for (std::size_t at = 0; at + 3 < copy.size(); at += 4) std::swap(copy[at], copy[at + 2]);
  if (copy.size() < byte_count) return Err{"locked bitmap plane smaller than the capture"};
  // Surplus bytes after the last pixel are cut off, so the copy fills the plane exactly.
  copy.resize(byte_count);

  platform::SoftwareBitmap bitmap;
  bitmap.width = size.width;
  bitmap.height = size.height;
  if (size.width == 0 || size.height == 0) return Err{"SoftwareBitmap::Create: The parameter is incorrect. (0x80070057)"};
  try {
    bitmap.bgra.assign(byte_count, 0);
  } catch (const std::bad_alloc&) {
    return Err{"SoftwareBitmap::Create: Not enough memory resources are available to complete this operation. "
               "(0x8007000E)"};
  }
  // The capacity is a 32-bit number, so a bitmap above 4294967295 bytes gets a capped one and
  // copy_into_plane refuses it.
  auto copied = copy_into_plane(bitmap.bgra.data(), byte_count > 0xffffffffull ? 0xffffffffu
                                                                                   : static_cast<std::uint32_t>(byte_count),
                                0, copy);
  if (!copied.ok()) return Err{copied.error()};
  return std::pair{std::move(bitmap), size.factor};
}

// Any failed line or word ends the whole call with an error, even after earlier lines were read.
// For words at x 10, width 20 and x 35, width 15, spanning y 5 to 19, factor 2 gives the box 20,
// 10, 80, 28.
Result<std::vector<OcrSegment>> read_windows_ocr_lines(const platform::OcrResult& result, double factor) {
  if (!result.lines.ok()) return Err{"OcrResult::Lines: " + result.lines.error()};
  const float f = static_cast<float>(factor);
  std::vector<OcrSegment> segments;
  for (const platform::OcrLine& line : result.lines.value()) {
    if (!line.words.ok()) return Err{"OcrLine::Words: " + line.words.error()};
    struct Kept {
      platform::OcrWordRect rect;
      // Borrowed from the recognizer's result, which outlives this loop.
      const std::string* text;
    };
    std::vector<Kept> kept;
    for (const platform::OcrWord& word : line.words.value()) {
      if (!word.bounding_rect.ok()) return Err{"OcrWord::BoundingRect: " + word.bounding_rect.error()};
      if (!word.text.ok()) return Err{"OcrWord::Text: " + word.text.error()};
      // Blank words are skipped only after their box and text were read, so an error in one still
      // fails the call.
      if (text::is_blank(word.text.value())) continue;
      kept.push_back({word.bounding_rect.value(), &word.text.value()});
    }
    // Starting from the infinities lets the first word set each edge; fmin and fmax pass over a
    // NaN coordinate.
    float left = std::numeric_limits<float>::infinity();
    float top = std::numeric_limits<float>::infinity();
    float right = -std::numeric_limits<float>::infinity();
    float bottom = -std::numeric_limits<float>::infinity();
    float line_height = 0;
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const Kept& word = kept[i];
      left = std::fmin(left, word.rect.x);
      top = std::fmin(top, word.rect.y);
      right = std::fmax(right, word.rect.x + word.rect.width);
      bottom = std::fmax(bottom, word.rect.y + word.rect.height);
      line_height = std::fmax(line_height, word.rect.height);
      if (i > 0) joined += ' ';
      joined += *word.text;
    }
    // The negated comparisons also drop a line whose edges were never set because its coordinates
    // were NaN.
    if (kept.empty() || !(right > left) || !(bottom > top)) continue;
    OcrSegment segment;
    segment.text = std::move(joined);
    segment.bbox = {left * f, top * f, (right - left) * f, (bottom - top) * f};
    segment.lineHeight = line_height * f;
    segment.source = kSourceWindows;
    segments.push_back(std::move(segment));
  }
  return segments;
}

}  // namespace pelu::ocr
