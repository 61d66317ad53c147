/*
 * Finds the colour around a box by collecting the pixels of a surrounding band into one list per
 * channel and taking each list's median. Coordinates are widened to 64-bit integers and clipped to
 * the image first, so extreme boxes cost no extra loops and no read leaves the buffer.
 */
#include "ai/ocr/backdrop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pelu::ocr {
namespace {

using Limits = std::numeric_limits<std::int64_t>;

// A whole float as a signed 64-bit integer, saturating; NaN is 0.
std::int64_t to_int64(float whole) {
  // Casting NaN or an out-of-range float to an integer is undefined in C++, so those values are
  // settled before the cast.
  if (std::isnan(whole)) return 0;
  // 2^63 is exactly representable as a float; everything from there up saturates.
  if (whole >= 9223372036854775808.0f) return Limits::max();
  if (whole < -9223372036854775808.0f) return Limits::min();
  return static_cast<std::int64_t>(whole);
}

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which end
  // was passed.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? Limits::max() : Limits::min();
  return sum;
}

struct Channels {
  std::vector<std::uint8_t> red, green, blue;
  void take(const std::uint8_t* pixel) {
    red.push_back(pixel[0]);
    green.push_back(pixel[1]);
    blue.push_back(pixel[2]);
  }
};

std::uint8_t upper_median(std::vector<std::uint8_t>& values) {
  // An even count takes the upper middle: 10, 20, 30, 40 has index 2 and gives 30. The list must
  // not be empty, and it is left reordered.
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

std::optional<std::string> sample_backdrop_color(const CaptureImage& image, const OcrRect& box) {
  if (!covers_all_pixels(image)) return std::nullopt;
  // The box widened to whole pixels; the sums are taken in 32-bit floats.
  const std::int64_t x0 = to_int64(std::floor(box.x));
  const std::int64_t y0 = to_int64(std::floor(box.y));
  const std::int64_t x1 = to_int64(std::ceil(box.x + box.w));
  const std::int64_t y1 = to_int64(std::ceil(box.y + box.h));

  // The ring's rectangle, clipped to the image before any pixel is visited.
  const std::int64_t width = image.width;
  const std::int64_t height = image.height;
  const std::int64_t left = std::max<std::int64_t>(add_saturating(x0, -3), 0);
  const std::int64_t right = std::min<std::int64_t>(add_saturating(x1, 3), width);
  const std::int64_t top = std::max<std::int64_t>(add_saturating(y0, -3), 0);
  const std::int64_t bottom = std::min<std::int64_t>(add_saturating(y1, 3), height);
  if (left >= right || top >= bottom) return std::nullopt;

  Channels channels;
  auto take_span = [&](std::int64_t row, std::int64_t from, std::int64_t to) {
    const std::uint8_t* line = image.pixels.data() + static_cast<std::size_t>(row * width) * 4;
    for (std::int64_t column = from; column < to; ++column) channels.take(line + column * 4);
  };
  for (std::int64_t row = top; row < bottom; ++row) {
    // A box without width takes the full row; with x0 beyond x1 the two side spans would overlap
    // and count pixels twice.
    const bool box_row = row >= y0 && row < y1 && x0 < x1;
    if (!box_row) {
      take_span(row, left, right);
      continue;
    }
    // For a box from 10 to 20 in a wide image, left is 7 and right is 23, so the row gives columns
    // 7 to 9 and 20 to 22. A span whose end is not past its start adds nothing.
    take_span(row, left, std::min(x0, right));
    take_span(row, std::max(x1, left), right);
  }
  // Happens when the box covers the whole image, and upper_median needs at least one value.
  if (channels.red.empty()) return std::nullopt;

  static constexpr char kHex[] = "0123456789abcdef";
  std::string colour = "#";
  for (auto* values : {&channels.red, &channels.green, &channels.blue}) {
    const std::uint8_t value = upper_median(*values);
    colour += kHex[value >> 4];
    colour += kHex[value & 0xf];
  }
  return colour;
}

}  // namespace pelu::ocr
