/*
 * Finds, orders, clamps and sorts the four-cornered boxes of text regions. min_area_box wraps a
 * point set in the smallest rotated rectangle and passes it to order_box_corners, which yields top
 * left, top right, bottom right, bottom left, with y growing downwards. box_short_side and
 * sort_boxes_reading_order index corners by that order. Sorting goes through a total order of
 * floats, so NaN coordinates cannot break the comparison rules.
 */
#include "ocr_engine/geometry.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

namespace ocr_engine {

// Read as integers, negative floats sort backwards; flipping their lower 31 bits turns them round.
// So -0.0 becomes -1, just below +0.0 at 0, and a NaN lands beyond the infinity of its sign.
int32_t total_order_key(float value) {
  auto k = std::bit_cast<int32_t>(value);
  if (k < 0) k ^= 0x7fffffff;
  return k;
}

float point_distance(OcrPoint a, OcrPoint b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

namespace {

// Signed double area of the triangle o, a, b; zero when the three lie on one line.
float cross(OcrPoint o, OcrPoint a, OcrPoint b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool near(float a, float b) { return std::fabs(a - b) < 0.001f; }

}  // namespace

// Returns nothing for fewer than three distinct points or for points on one line. A minimal
// rectangle shares a direction with some hull edge, so trying each edge is enough.
std::optional<OcrQuad> min_area_box(std::span<const OcrPoint> points) {
  std::vector<OcrPoint> sorted(points.begin(), points.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](OcrPoint a, OcrPoint b) {
    const int32_t ax = total_order_key(a.x), bx = total_order_key(b.x);
    if (ax != bx) return ax < bx;
    return total_order_key(a.y) < total_order_key(b.y);
  });
  std::vector<OcrPoint> kept;
  kept.reserve(sorted.size());
  for (const OcrPoint& p : sorted) {
    // Compares with the last kept point only, so near duplicates that are not neighbours in the
    // sorted order both stay.
    if (!kept.empty() && near(p.x, kept.back().x) && near(p.y, kept.back().y)) continue;
    kept.push_back(p);
  }
  if (kept.size() < 3) return std::nullopt;

  // Monotone chain: lower runs left to right, upper runs back. A point that makes no strict turn
  // is popped, which removes points along a straight edge too.
  std::vector<OcrPoint> lower, upper;
  for (const OcrPoint& p : kept) {
    while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), p) <= 0.0f) lower.pop_back();
    lower.push_back(p);
  }
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0.0f) upper.pop_back();
    upper.push_back(*it);
  }
  // Each chain ends where the other begins, so both last points are dropped.
  std::vector<OcrPoint> hull(lower.begin(), lower.end() - 1);
  hull.insert(hull.end(), upper.begin(), upper.end() - 1);
  if (hull.size() < 3) return std::nullopt;

  constexpr float kInf = std::numeric_limits<float>::infinity();
  bool found = false;
  float best_area = 0.0f, best_s = 0.0f, best_c = 1.0f;
  float best_u0 = 0, best_u1 = 0, best_v0 = 0, best_v1 = 0;
  const size_t n = hull.size();
  for (size_t i = 0; i < n; ++i) {
    const OcrPoint a = hull[i];
    const OcrPoint b = hull[(i + 1) % n];
    const float theta = std::atan2(b.y - a.y, b.x - a.x);
    const float s = std::sin(theta);
    const float c = std::cos(theta);
    float u0 = kInf, u1 = -kInf, v0 = kInf, v1 = -kInf;
    for (const OcrPoint& p : hull) {
      // Turns the hull so that the edge lies along u. For corners (0,0), (2,0), (2,1), (0,1) the
      // first edge gives u from 0 to 2, v from 0 to 1 and area 2.
      const float u = p.x * c + p.y * s;
      const float v = p.y * c - p.x * s;
      if (!std::isnan(u)) {
        u0 = std::min(u0, u);
        u1 = std::max(u1, u);
      }
      if (!std::isnan(v)) {
        v0 = std::min(v0, v);
        v1 = std::max(v1, v);
      }
    }
    const float height = v1 - v0;
    const float width = u1 - u0;
    if (height <= FLT_EPSILON || width <= FLT_EPSILON) continue;
    const float area = height * width;
    if (!found || area < best_area) {
      found = true;
      best_area = area;
      best_s = s;
      best_c = c;
      best_u0 = u0, best_u1 = u1, best_v0 = v0, best_v1 = v1;
    }
  }
  if (!found) return std::nullopt;
  // The inverse turn, from the best edge's u, v back to image coordinates.
  auto back = [&](float u, float v) { return OcrPoint{u * best_c - v * best_s, u * best_s + v * best_c}; };
  OcrQuad quad{{back(best_u0, best_v0), back(best_u1, best_v0), back(best_u1, best_v1), back(best_u0, best_v1)}};
  return order_box_corners(quad);
}

float box_short_side(const OcrQuad& q) {
  const float w = std::fmax(point_distance(q[0], q[1]), point_distance(q[2], q[3]));
  const float h = std::fmax(point_distance(q[0], q[3]), point_distance(q[1], q[2]));
  return std::fmin(w, h);
}

namespace {

void sort_by_x(OcrQuad& q) {
  std::stable_sort(q.begin(), q.end(), [](OcrPoint a, OcrPoint b) { return total_less(a.x, b.x); });
}

}  // namespace

// The two leftmost points form the left side, and y decides top and bottom. On equal y the second
// point becomes the top: (0,5) and (1,5) give (1,5) as top left.
OcrQuad order_box_corners(OcrQuad quad) {
  sort_by_x(quad);
  const OcrQuad& q = quad;
  OcrPoint tl, bl, tr, br;
  if (q[1].y > q[0].y) {
    tl = q[0], bl = q[1];
  } else {
    tl = q[1], bl = q[0];
  }
  if (q[3].y > q[2].y) {
    tr = q[2], br = q[3];
  } else {
    tr = q[3], br = q[2];
  }
  return OcrQuad{{tl, tr, br, bl}};
}

// Differs from order_box_corners in ties and NaN: on equal y the first point of the pair stays on
// top, so (0,5) and (1,5) give (0,5).
void order_box_corners_total(OcrQuad& quad) {
  OcrQuad q = quad;
  sort_by_x(q);
  OcrPoint tl, bl, tr, br;
  if (total_less(q[1].y, q[0].y)) {
    tl = q[1], bl = q[0];
  } else {
    tl = q[0], bl = q[1];
  }
  if (total_less(q[3].y, q[2].y)) {
    tr = q[3], br = q[2];
  } else {
    tr = q[2], br = q[3];
  }
  quad = OcrQuad{{tl, tr, br, bl}};
}

namespace {

// Both comparisons are false for NaN, so it passes through unchanged.
float clamp_keep_nan(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

}  // namespace

void clamp_box_to_image(OcrQuad& quad, uint32_t width, uint32_t height) {
  const float max_x = static_cast<float>(width == 0 ? 0u : width - 1);
  const float max_y = static_cast<float>(height == 0 ? 0u : height - 1);
  for (OcrPoint& p : quad) {
    p.x = clamp_keep_nan(std::round(p.x), 0.0f, max_x);
    p.y = clamp_keep_nan(std::round(p.y), 0.0f, max_y);
  }
}

// Sorts by top edge, then cuts the list into rows and sorts each by x. A row goes on while the
// next box starts less than 10 below the previous one, not below the first: tops 0, 8 and 16 share
// a row, tops 0 and 10 do not.
void sort_boxes_reading_order(std::vector<DetBox>& boxes) {
  if (boxes.size() < 2) return;
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const DetBox& a, const DetBox& b) { return total_less(a.quad[0].y, b.quad[0].y); });
  size_t start = 0;
  while (start < boxes.size()) {
    size_t end = start + 1;
    while (end < boxes.size() && boxes[end].quad[0].y - boxes[end - 1].quad[0].y < 10.0f) ++end;
    if (end - start >= 2) {
      std::stable_sort(boxes.begin() + static_cast<std::ptrdiff_t>(start), boxes.begin() + static_cast<std::ptrdiff_t>(end),
                       [](const DetBox& a, const DetBox& b) { return total_less(a.quad[0].x, b.quad[0].x); });
    }
    start = end;
  }
}

}  // namespace ocr_engine
