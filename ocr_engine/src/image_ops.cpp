/*
 * Resizes, pads, rotates and crops packed RGB images, stored row by row with three bytes per pixel
 * and no gaps. The functions leave their source unchanged and return a new image. resize_triangle
 * filters one axis after the other through a float buffer, while perspective_crop maps output
 * pixels back into the source and falls back to a plain rectangular copy if the mapping cannot be
 * solved. Row loops run in parallel through for_rows; that needs no locks because each body writes
 * its own output row only.
 */
#include "ocr_engine/image_ops.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace ocr_engine {

// Converting an out-of-range float to an integer is undefined, so the range is tested first. -3
// and NaN give 0, 7.9 gives 7. The bound is 2^32, which a float holds exactly, unlike UINT32_MAX.
uint32_t saturate_u32(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

// Same rules as saturate_u32, with 2^64 as the bound.
uint64_t saturate_u64(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

namespace {

// Taps of one output index along one axis.
struct AxisTaps {
  // Output index t reads count[t] source samples beginning at start[t].
  std::vector<uint32_t> start;
  std::vector<uint32_t> count;
  // Where the weights of an output index begin in weight, which holds all the lists end to end.
  std::vector<uint32_t> offset;
  std::vector<float> weight;
};

// Needs source and target of at least 1, since source - 1 would wrap at 0. With source 4 and
// target 2, q and s are 2; index 0 has its centre at 1 and reads samples 0 to 2 with raw weights
// 0.75, 0.75, 0.25, scaled to about 0.43, 0.43, 0.14.
AxisTaps triangle_taps(uint32_t source, uint32_t target, TriangleTap tap) {
  AxisTaps taps;
  taps.start.resize(target);
  taps.count.resize(target);
  taps.offset.resize(target);
  const float q = static_cast<float>(source) / static_cast<float>(target);
  // Half width of the triangle in source samples. Shrinking widens it so that skipped samples
  // still count; enlarging keeps it at 1, plain linear interpolation.
  const float s = std::max(1.0f, q);
  std::vector<float> raw;
  for (uint32_t t = 0; t < target; ++t) {
    const float c = (static_cast<float>(t) + 0.5f) * q;
    const float lo = std::floor(c - s);
    const float hi = std::ceil(c + s);
    uint32_t first = std::min(saturate_u32(lo), source - 1);
    uint32_t last = std::min(saturate_u32(hi), source);  // exclusive
    // Guarantees one tap even if clamping leaves an empty range.
    if (last < first + 1) last = first + 1;
    raw.clear();
    float sum = 0.0f;
    for (uint32_t j = first; j < last; ++j) {
      const float jf = static_cast<float>(j);
      // Both forms are equal in exact arithmetic. They round in a different order, so the last
      // bits of a weight can differ.
      const float d = tap == TriangleTap::detection ? (jf - (c - 0.5f)) / s : (jf + 0.5f - c) / s;
      const float ad = std::fabs(d);
      const float w = ad < 1.0f ? 1.0f - ad : 0.0f;
      raw.push_back(w);
      sum += w;
    }
    taps.start[t] = first;
    taps.count[t] = last - first;
    taps.offset[t] = static_cast<uint32_t>(taps.weight.size());
    // Dividing by the sum keeps brightness at the borders, where part of the triangle falls
    // outside the image. A zero sum gives zero weights instead of NaN.
    for (float w : raw) taps.weight.push_back(sum != 0.0f ? w / sum : 0.0f);
  }
  return taps;
}

// Rounds to nearest with halves going up, so 127.5 becomes 128.
uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(std::round(v));
}

// Calls body once per row from several threads in no set order, and returns when all rows are
// done. Zero rows run nothing.
template <class Body>
void for_rows(uint32_t rows, Body&& body) {
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, rows), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t y = r.begin(); y != r.end(); ++y) body(y);
  });
}

}  // namespace

// A source without pixels gives a black image of the requested size. Values stay unrounded between
// the two passes, so rounding to bytes happens once.
RgbImage resize_triangle(const RgbImage& image, uint32_t width, uint32_t height, TriangleTap tap) {
  RgbImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 3, 0)};
  if (width == 0 || height == 0) return out;
  const uint32_t sw = image.width, sh = image.height;
  if (sw == 0 || sh == 0) return out;
  if (sw == width && sh == height) {
    out.pixels = image.pixels;
    return out;
  }
  // Vertical pass: source rows to target rows, f32 values. An axis whose
  // length does not change has the weights 0, 1, 0 and is copied exactly.
  std::vector<float> mid(size_t{sw} * height * 3);
  if (sh == height) {
    for (size_t i = 0; i < mid.size(); ++i) mid[i] = image.pixels[i];
  } else {
    const AxisTaps taps = triangle_taps(sh, height, tap);
    for_rows(height, [&](uint32_t y) {
      float* dst = mid.data() + size_t{y} * sw * 3;
      const float* w = taps.weight.data() + taps.offset[y];
      // Runs over bytes, not pixels: the three channels share the row weights, so no channel loop
      // is needed.
      for (uint32_t x = 0; x < sw * 3; ++x) {
        float acc = 0.0f;
        for (uint32_t k = 0; k < taps.count[y]; ++k) {
          acc += w[k] * static_cast<float>(image.pixels[(size_t{taps.start[y] + k} * sw) * 3 + x]);
        }
        dst[x] = acc;
      }
    });
  }
  // The width is unchanged, so the vertical result just needs rounding.
  if (sw == width) {
    for_rows(height, [&](uint32_t y) {
      const size_t base = size_t{y} * width * 3;
      for (size_t i = 0; i < size_t{width} * 3; ++i) out.pixels[base + i] = to_byte(mid[base + i]);
    });
    return out;
  }
  const AxisTaps taps = triangle_taps(sw, width, tap);
  for_rows(height, [&](uint32_t y) {
    const float* src = mid.data() + size_t{y} * sw * 3;
    uint8_t* dst = out.pixels.data() + size_t{y} * width * 3;
    for (uint32_t x = 0; x < width; ++x) {
      const float* w = taps.weight.data() + taps.offset[x];
      for (uint32_t c = 0; c < 3; ++c) {
        float acc = 0.0f;
        for (uint32_t k = 0; k < taps.count[x]; ++k) acc += w[k] * src[size_t{taps.start[x] + k} * 3 + c];
        dst[size_t{x} * 3 + c] = to_byte(acc);
      }
    }
  });
  return out;
}

// Adds pad black rows above and below. The width stays the same, so the source fits in as one
// block: height 30 with pad 10 gives 50 rows, the image starting at row 10.
RgbImage letterbox(const RgbImage& image, uint32_t pad) {
  const uint32_t h = image.height + 2 * pad;
  RgbImage out{image.width, h, std::vector<uint8_t>(size_t{image.width} * h * 3, 0)};
  if (!image.pixels.empty()) {
    std::memcpy(out.pixels.data() + size_t{pad} * image.width * 3, image.pixels.data(), image.pixels.size());
  }
  return out;
}

// Takes the median of the border pixels for each channel separately, so the result may be a colour
// that no pixel has. An empty image gives black.
std::array<uint8_t, 3> edge_colour(const RgbImage& image) {
  const uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0) return {0, 0, 0};
  std::array<std::array<uint64_t, 256>, 3> counts{};
  uint64_t total = 0;
  const auto count = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = image.pixels.data() + (size_t{y} * w + x) * 3;
    for (int c = 0; c < 3; ++c) ++counts[c][p[c]];
    ++total;
  };
  for (uint32_t x = 0; x < w; ++x) {
    count(x, 0);
    // The size tests here and below, and the side columns starting at row 1, keep a pixel from
    // being counted twice.
    if (h > 1) count(x, h - 1);
  }
  for (uint32_t y = 1; y + 1 < h; ++y) {
    count(0, y);
    if (w > 1) count(w - 1, y);
  }
  std::array<uint8_t, 3> colour{};
  for (int c = 0; c < 3; ++c) {
    // Walks up the histogram until twice the running count reaches total + 1. For 10, 10, 20, 200
    // that takes three values, so an even total picks the upper middle, 20.
    uint64_t seen = 0;
    int v = 0;
    while (v < 255 && (seen += counts[c][v]) * 2 < total + 1) ++v;
    colour[c] = static_cast<uint8_t>(v);
  }
  return colour;
}

// The caller must make the image fit: left plus its width within width, top plus its height within
// height. Pixels outside it keep colour.
RgbImage framed_copy(const RgbImage& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                     const std::array<uint8_t, 3>& colour) {
  RgbImage out{width, height, std::vector<uint8_t>(size_t{width} * height * 3)};
  for (size_t i = 0; i < size_t{width} * height; ++i) std::memcpy(&out.pixels[i * 3], colour.data(), 3);
  const size_t row = size_t{image.width} * 3;
  for_rows(image.height, [&](uint32_t y) {
    std::memcpy(out.pixels.data() + (size_t{top + y} * width + left) * 3, image.pixels.data() + y * row, row);
  });
  return out;
}

// Fills the border by repeating the nearest edge pixel. An empty source has none to repeat, so the
// result stays black.
RgbImage bordered_copy(const RgbImage& image, uint32_t border) {
  const uint32_t w = image.width + 2 * border, h = image.height + 2 * border;
  RgbImage out{w, h, std::vector<uint8_t>(size_t{w} * h * 3, 0)};
  if (image.width == 0 || image.height == 0) return out;
  for_rows(h, [&](uint32_t y) {
    // Signed, because y - border is negative in the top border. With border 2, rows 0 to 2 read
    // source row 0 and row 3 reads row 1.
    const int64_t sy = std::clamp<int64_t>(int64_t{y} - border, 0, image.height - 1);
    const uint8_t* src = image.pixels.data() + size_t(sy) * image.width * 3;
    uint8_t* dst = out.pixels.data() + size_t{y} * w * 3;
    for (uint32_t x = 0; x < w; ++x) {
      const int64_t sx = std::clamp<int64_t>(int64_t{x} - border, 0, image.width - 1);
      std::memcpy(dst + size_t{x} * 3, src + size_t(sx) * 3, 3);
    }
  });
  return out;
}

// A half turn is the pixel order reversed; pixels are copied as triples to keep the channel order.
RgbImage rotate_180(const RgbImage& image) {
  RgbImage out{image.width, image.height, std::vector<uint8_t>(image.pixels.size())};
  const size_t n = size_t{image.width} * image.height;
  for (size_t i = 0; i < n; ++i) std::memcpy(&out.pixels[(n - 1 - i) * 3], &image.pixels[i * 3], 3);
  return out;
}

// Width and height swap, and the top right source pixel ends up top left.
RgbImage rotate_90_ccw(const RgbImage& image) {
  const uint32_t w = image.width, h = image.height;
  RgbImage out{h, w, std::vector<uint8_t>(image.pixels.size())};
  for (uint32_t y = 0; y < w; ++y) {
    for (uint32_t x = 0; x < h; ++x) {
      // result (x, y) = source (w - 1 - y, x)
      std::memcpy(&out.pixels[(size_t{y} * h + x) * 3], &image.pixels[(size_t{x} * w + (w - 1 - y)) * 3], 3);
    }
  }
  return out;
}

namespace {

using Mat3 = std::array<double, 9>;

// Solves the eight equations of the four correspondences by Gaussian
// elimination with partial pivoting; nothing when the system is singular.
std::optional<std::array<float, 9>> solve_homography(const OcrQuad& quad, float w, float h) {
  // Targets in the order top left, top right, bottom right, bottom left, so quad must use the same
  // order.
  const double dst[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  double a[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    const double x = quad[i].x, y = quad[i].y, u = dst[i][0], v = dst[i][1];
    double* r0 = a[2 * i];
    double* r1 = a[2 * i + 1];
    // Comes from u = (m0 x + m1 y + m2) / (m6 x + m7 y + 1) with the denominator multiplied out;
    // the next row does the same for v. Fixing m[8] at 1 leaves eight unknowns.
    r0[0] = x, r0[1] = y, r0[2] = 1, r0[6] = -x * u, r0[7] = -y * u, r0[8] = u;
    r1[3] = x, r1[4] = y, r1[5] = 1, r1[6] = -x * v, r1[7] = -y * v, r1[8] = v;
  }
  // Largest coefficient, so that the pivot test below is relative to the size of the coordinates.
  double scale = 0.0;
  for (auto& row : a)
    for (int j = 0; j < 8; ++j) scale = std::max(scale, std::fabs(row[j]));
  if (!(scale > 0.0) || !std::isfinite(scale)) return std::nullopt;
  for (int col = 0; col < 8; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 8; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // Written as a negation so that a NaN pivot is refused as well.
    if (!(std::fabs(a[pivot][col]) > scale * 0x1p-40)) return std::nullopt;
    if (pivot != col) std::swap(a[pivot], a[col]);
    // Clears the column above and below the pivot, so each unknown is read off its own row without
    // back substitution.
    for (int r = 0; r < 8; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / a[col][col];
      if (f == 0.0) continue;
      for (int j = col; j < 9; ++j) a[r][j] -= f * a[col][j];
    }
  }
  std::array<float, 9> m{};
  for (int i = 0; i < 8; ++i) m[i] = static_cast<float>(a[i][8] / a[i][i]);
  m[8] = 1.0f;
  // A finite double can still overflow when narrowed to float.
  for (float v : m)
    if (!std::isfinite(v)) return std::nullopt;
  return m;
}

// Adjugate divided by the determinant, in row order. A determinant near zero gives nothing, which
// sends perspective_crop to its fallback.
std::optional<Mat3> invert(const std::array<float, 9>& f) {
  const Mat3 m{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (!(std::fabs(det) >= 1e-10)) return std::nullopt;
  const double inv = 1.0 / det;
  return Mat3{(m[4] * m[8] - m[5] * m[7]) * inv, (m[2] * m[7] - m[1] * m[8]) * inv, (m[1] * m[5] - m[2] * m[4]) * inv,
              (m[5] * m[6] - m[3] * m[8]) * inv, (m[0] * m[8] - m[2] * m[6]) * inv, (m[2] * m[3] - m[0] * m[5]) * inv,
              (m[3] * m[7] - m[4] * m[6]) * inv, (m[1] * m[6] - m[0] * m[7]) * inv, (m[0] * m[4] - m[1] * m[3]) * inv};
}

// Cubic that passes through q1 at t = 0 and q2 at t = 1, with q0 and q3 shaping the slopes. It can
// overshoot: 0, 100, 100, 0 at t = 0.5 gives 112.5, so callers clamp the result.
float catmull_rom(float q0, float q1, float q2, float q3, float t) {
  return q1 + 0.5f * t * (q2 - q0 + t * (2.0f * q0 - 5.0f * q1 + 4.0f * q2 - q3 + t * (3.0f * (q1 - q2) + q3 - q0)));
}

// Drops the fraction where to_byte rounds: 127.9 becomes 127.
int clamp_truncate(float v) {
  if (v >= 255.0f) return 255;
  if (!(v > 0.0f)) return 0;
  return static_cast<int>(v);
}

// Copies the upright rectangle around the quad, cut to the image. Right and bottom bounds are
// exclusive and fractions widen the box: x from 2.3 to 5.1 copies columns 2 to 5.
OcrResult<RgbImage> axis_aligned_copy(const RgbImage& image, const OcrQuad& quad) {
  float min_x = quad[0].x, max_x = quad[0].x, min_y = quad[0].y, max_y = quad[0].y;
  for (const OcrPoint& p : quad) {
    min_x = std::fmin(min_x, p.x), max_x = std::fmax(max_x, p.x);
    min_y = std::fmin(min_y, p.y), max_y = std::fmax(max_y, p.y);
  }
  const uint32_t wm1 = image.width == 0 ? 0 : image.width - 1;
  const uint32_t hm1 = image.height == 0 ? 0 : image.height - 1;
  const uint32_t x0 = std::min(saturate_u32(std::floor(min_x)), wm1);
  const uint32_t x1 = std::min(saturate_u32(std::ceil(max_x)), image.width);
  const uint32_t y0 = std::min(saturate_u32(std::floor(min_y)), hm1);
  const uint32_t y1 = std::min(saturate_u32(std::ceil(max_y)), image.height);
  // Reached for an empty image, or for a quad wholly left of or above it.
  if (x1 <= x0 || y1 <= y0) return OcrError::message("invalid crop bounds");
  RgbImage out{x1 - x0, y1 - y0, {}};
  out.pixels.resize(size_t{out.width} * out.height * 3);
  for (uint32_t y = 0; y < out.height; ++y) {
    std::memcpy(&out.pixels[size_t{y} * out.width * 3], &image.pixels[(size_t{y0 + y} * image.width + x0) * 3],
                size_t{out.width} * 3);
  }
  return out;
}

}  // namespace

OcrResult<RgbImage> perspective_crop(const RgbImage& image, const OcrQuad& quad) {
  const OcrQuad& p = quad;
  // The longer of two opposite sides sets the size, and the minimum of 1 keeps a collapsed quad
  // from giving an empty image.
  const uint32_t w = std::max(1u, saturate_u32(std::floor(std::fmax(point_distance(p[0], p[1]), point_distance(p[3], p[2])))));
  const uint32_t h = std::max(1u, saturate_u32(std::floor(std::fmax(point_distance(p[0], p[3]), point_distance(p[1], p[2])))));
  const auto forward = solve_homography(quad, static_cast<float>(w), static_cast<float>(h));
  std::optional<Mat3> inverse;
  // The solved matrix leads from the image to the crop; sampling needs the way back, so that each
  // output pixel finds its source and no holes appear.
  if (forward) inverse = invert(*forward);
  if (!inverse) return axis_aligned_copy(image, quad);

  const Mat3& m = *inverse;
  const float img_w = static_cast<float>(image.width), img_h = static_cast<float>(image.height);
  RgbImage warped{w, h, std::vector<uint8_t>(size_t{w} * h * 3, 0)};
  for_rows(h, [&](uint32_t y) {
    uint8_t* dst = warped.pixels.data() + size_t{y} * w * 3;
    for (uint32_t x = 0; x < w; ++x) {
      const double X = x, Y = y;
      const double z = m[6] * X + m[7] * Y + m[8];
      const float sx = static_cast<float>((m[0] * X + m[1] * Y + m[2]) / z);
      const float sy = static_cast<float>((m[3] * X + m[4] * Y + m[5]) / z);
      const float fx = std::floor(sx), fy = std::floor(sy);
      // The 4 by 4 neighbourhood must lie inside the image, else the pixel stays black. In a 10
      // wide image fx may run from 1 to 6. NaN fails the test too.
      if (!(fx - 1.0f >= 0.0f && fy - 1.0f >= 0.0f && fx + 3.0f < img_w && fy + 3.0f < img_h)) continue;
      const float tx = sx - fx, ty = sy - fy;
      const size_t col = static_cast<size_t>(fx) - 1, row = static_cast<size_t>(fy) - 1;
      for (int c = 0; c < 3; ++c) {
        float v[4];
        // Interpolates along x in four rows, then along y through the four results. Neighbouring
        // pixels are 3 bytes apart, hence s[0], s[3], s[6], s[9].
        for (int r = 0; r < 4; ++r) {
          const uint8_t* s = image.pixels.data() + ((row + r) * image.width + col) * 3 + c;
          v[r] = static_cast<float>(clamp_truncate(catmull_rom(s[0], s[3], s[6], s[9], tx)));
        }
        dst[size_t{x} * 3 + c] = static_cast<uint8_t>(clamp_truncate(catmull_rom(v[0], v[1], v[2], v[3], ty)));
      }
    }
  });
  // A crop at least 1.5 times as tall as wide is turned on its side: 20 by 30 comes back as 30 by
  // 20.
  if (static_cast<float>(h) / static_cast<float>(w) >= 1.5f) return rotate_90_ccw(warped);
  return warped;
}

}  // namespace ocr_engine
