/*
 * Turns the probability map of a text detector into scored quadrilaterals. text_mask thresholds
 * and dilates the map, label_components groups the set cells and hands one component at a time to
 * a callback, and box_from_component turns a component into a box or rejects it. Coordinates are
 * map cells until box_from_component scales them to the detection input image; map_box_to_source
 * later takes them to the source image. A map and a mask passed together must have the same size.
 */
#include "ocr_engine/db_postprocess.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <deque>
#include <limits>

#include "ocr_engine/image_ops.h"

namespace ocr_engine {

// A single cell above thresh at (5, 7) sets (5, 7), (6, 7), (5, 8) and (6, 8). The comparison is
// strict, so a cell equal to thresh sets nothing.
OcrResult<std::vector<uint8_t>> text_mask(const ProbabilityMap& map, float thresh, const OcrCancelToken& token) {
  const size_t w = map.width, h = map.height;
  std::vector<uint8_t> mask(w * h, 0);
  if (w == 0 || h == 0) return mask;
  // Gathered form of the right-and-down dilation: a cell is set when itself,
  // its left, upper or upper-left neighbour is above the threshold. The
  // clamped targets of the last row and column fold into the same rule.
  std::atomic<bool> stopped{false};
  // Sixteen rows per block, rounded up: 33 rows make 3 blocks. Workers write separate rows of mask
  // and read only from map, so they need no lock.
  const size_t blocks = (h + 15) / 16;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t b = r.begin(); b != r.end(); ++b) {
      if (token.is_cancelled()) {
        stopped = true;
        return;
      }
      const size_t y_end = std::min(h, (b + 1) * 16);
      for (size_t y = b * 16; y < y_end; ++y) {
        const float* row = map.data + y * w;
        const float* up = y > 0 ? row - w : nullptr;
        uint8_t* out = mask.data() + y * w;
        bool prev = false;  // column x - 1 of this row or the row above
        for (size_t x = 0; x < w; ++x) {
          const bool here = row[x] > thresh || (up && up[x] > thresh);
          out[x] = (here || prev) ? 1 : 0;
          // The undilated value is carried on; carrying out[x] would smear one hit across the rest
          // of the row.
          prev = here;
        }
      }
    }
  });
  if (stopped || token.is_cancelled()) return OcrError::cancelled();
  return mask;
}

// Breadth-first fill over eight neighbours, with seeds found in row order. The component object is
// reused, so on_component must copy what it wants to keep. Returning true from it ends the scan
// early, which still counts as success.
OcrResult<std::monostate> label_components(const ProbabilityMap& map, const std::vector<uint8_t>& mask,
                                           const OcrCancelToken& token,
                                           const std::function<bool(const TextComponent&)>& on_component) {
  const size_t w = map.width, h = map.height;
  // A cell is marked when first queued; the first pop of a cell is the pop of
  // its first push, so the acceptance order is that of a queue that marks
  // cells at their first pop and also queues background neighbours.
  std::vector<uint8_t> queued(w * h, 0);
  std::deque<std::pair<size_t, size_t>> queue;
  TextComponent component;
  for (size_t y = 0; y < h; ++y) {
    if (y % 16 == 0 && token.is_cancelled()) return OcrError::cancelled();
    for (size_t x = 0; x < w; ++x) {
      const size_t seed = y * w + x;
      if (!mask[seed] || queued[seed]) continue;
      component.pixels.clear();
      component.min_x = component.max_x = x;
      component.min_y = component.max_y = y;
      component.positive_count = 0;
      component.positive_prob_sum = 0.0f;
      queue.clear();
      queue.emplace_back(x, y);
      queued[seed] = 1;
      uint64_t pops = 0;
      while (!queue.empty()) {
        const auto [u, v] = queue.front();
        queue.pop_front();
        // One component can cover the whole map, so the check per 16 rows alone could leave a
        // cancel waiting for the entire fill.
        if (++pops % 1024 == 0 && token.is_cancelled()) return OcrError::cancelled();
        const float p = map.at(u, v);
        component.min_x = std::min(component.min_x, u);
        component.max_x = std::max(component.max_x, u);
        component.min_y = std::min(component.min_y, v);
        component.max_y = std::max(component.max_y, v);
        // Dilation can bring in cells whose probability is 0; leaving them out keeps them from
        // lowering the mean taken later.
        if (p > 0.0f) {
          component.positive_prob_sum += p;
          component.positive_count += 1;
        }
        component.pixels.emplace_back(u, v);
        static constexpr int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
        static constexpr int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
        for (int k = 0; k < 8; ++k) {
          // The coordinates are unsigned, so a step left from column 0 or up from row 0 would
          // wrap; it is skipped before the addition.
          if ((u == 0 && kDx[k] < 0) || (v == 0 && kDy[k] < 0)) continue;
          const size_t nx = u + kDx[k], ny = v + kDy[k];
          if (nx >= w || ny >= h) continue;
          const size_t idx = ny * w + nx;
          if (queued[idx] || !mask[idx]) continue;
          queued[idx] = 1;
          queue.emplace_back(nx, ny);
        }
      }
      if (on_component(component)) return std::monostate{};
    }
  }
  return std::monostate{};
}

float polygon_score(const ProbabilityMap& map, const OcrQuad& quad) {
  const size_t wm = map.width, hm = map.height;
  float lo_x = quad[0].x, hi_x = quad[0].x, lo_y = quad[0].y, hi_y = quad[0].y;
  for (const OcrPoint& p : quad) {
    lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
    lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
  }
  const uint64_t wm1 = wm == 0 ? 0 : wm - 1, hm1 = hm == 0 ? 0 : hm - 1;
  const uint64_t xa = std::min<uint64_t>(saturate_u32(std::floor(lo_x)), wm1);
  // On a map 10 wide, a quad from x = 2.3 to 7.6 gives xa = 2 and xb = 8. A quad that lies off the
  // map leaves an empty range and scores 0.
  const uint64_t xb = std::min<uint64_t>(saturate_u32(std::ceil(hi_x)), wm);
  const uint64_t ya = std::min<uint64_t>(saturate_u32(std::floor(lo_y)), hm1);
  const uint64_t yb = std::min<uint64_t>(saturate_u32(std::ceil(hi_y)), hm);
  if (xb <= xa || yb <= ya) return 0.0f;
  OcrPoint c[4];
  for (int i = 0; i < 4; ++i) c[i] = {quad[i].x - static_cast<float>(xa), quad[i].y - static_cast<float>(ya)};
  float sum = 0.0f;
  uint64_t count = 0;
  const int64_t last_col = static_cast<int64_t>(xb - xa);
  for (uint64_t r = 0; r <= yb - ya; ++r) {
    if (ya + r >= hm) break;
    const float y = static_cast<float>(r) + 0.5f;
    float cross[4];
    int n = 0;
    for (int i = 0; i < 4; ++i) {
      const OcrPoint a = c[i], b = c[(i + 1) % 4];
      // The half-open test keeps crossings paired at a vertex shared by two edges and skips
      // horizontal edges, so b.y - a.y is not zero here. An edge adds at most one crossing, which
      // is why four slots are enough.
      if ((y >= a.y && y < b.y) || (y < a.y && y >= b.y)) cross[n++] = (b.x - a.x) * ((y - a.y) / (b.y - a.y)) + a.x;
    }
    std::stable_sort(cross, cross + n, total_less);
    const float* row = map.data + (ya + r) * wm;
    for (int k = 0; k + 1 < n; k += 2) {
      const auto to_i64 = [](float v) -> int64_t {
        if (std::isnan(v)) return 0;
        if (v >= 9.2233720368547758e18f) return std::numeric_limits<int64_t>::max();
        if (v <= -9.2233720368547758e18f) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(v);
      };
      // Crossings at 1.4 and 4.0 take in columns 2, 3 and 4.
      const int64_t from = std::max<int64_t>(to_i64(std::ceil(cross[k])), 0);
      const int64_t to = std::min<int64_t>(to_i64(std::floor(cross[k + 1])), last_col);
      for (int64_t col = from; col <= to; ++col) {
        if (xa + static_cast<uint64_t>(col) >= wm) break;
        sum += row[xa + static_cast<uint64_t>(col)];
        ++count;
      }
    }
  }
  return count == 0 ? 0.0f : sum / static_cast<float>(count);
}

// Pushes the four edges outward by area * ratio / perimeter and intersects them again. A 10 x 4
// box with ratio 1.5 moves by 40 * 1.5 / 28, about 2.14, and becomes about 14.29 x 8.29.
// Degenerate boxes give nullopt.
std::optional<OcrQuad> unclip_box(const OcrQuad& quad, float ratio) {
  const OcrQuad& p = quad;
  const float perimeter =
      ((point_distance(p[0], p[1]) + point_distance(p[1], p[2])) + point_distance(p[2], p[3])) +
      point_distance(p[3], p[0]);
  auto cij = [&](int i, int j) { return p[i].x * p[j].y - p[j].x * p[i].y; };
  const float area = 0.5f * ((((cij(0, 1) + 0.0f) + cij(1, 2)) + cij(2, 3)) + cij(3, 0));
  if (perimeter <= FLT_EPSILON || std::fabs(area) <= FLT_EPSILON) return std::nullopt;
  const float d = (std::fabs(area) * ratio) / perimeter;
  OcrPoint start[4], dir[4];
  for (int k = 0; k < 4; ++k) {
    const OcrPoint a = p[k], b = p[(k + 1) % 4];
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > FLT_EPSILON)) return std::nullopt;
    // The sign of the area tells the winding, and with it which normal points outward; the other
    // one would shrink the box.
    const float ox = area > 0.0f ? dy * d / len : -dy * d / len;
    const float oy = area > 0.0f ? -dx * d / len : dx * d / len;
    start[k] = {a.x + ox, a.y + oy};
    dir[k] = {dx, dy};
  }
  auto meet = [&](int a, int b) {
    const float c = dir[a].x * dir[b].y - dir[a].y * dir[b].x;
    // Nearly parallel edges have no usable intersection, so the midpoint between the end of one
    // shifted edge and the start of the next is taken.
    if (std::fabs(c) <= 1e-6f) {
      return OcrPoint{((start[a].x + dir[a].x) + start[b].x) * 0.5f, ((start[a].y + dir[a].y) + start[b].y) * 0.5f};
    }
    const float sx = start[b].x - start[a].x, sy = start[b].y - start[a].y;
    const float t = (sx * dir[b].y - sy * dir[b].x) / c;
    return OcrPoint{start[a].x + dir[a].x * t, start[a].y + dir[a].y * t};
  };
  return OcrQuad{{meet(3, 0), meet(0, 1), meet(1, 2), meet(2, 3)}};
}

std::optional<DetBox> box_from_component(const TextComponent& comp, const ProbabilityMap& map,
                                         const std::vector<uint8_t>& mask, const BoxSettings& settings, float fx,
                                         float fy, uint32_t w, uint32_t h) {
  // 1. component score
  const float score = comp.positive_prob_sum / static_cast<float>(comp.positive_count);
  // With a text_mask threshold of 0 or more, a component holds at least one positive cell, so the
  // mean above has a non-zero divisor.
  if (settings.box_thresh > score) return std::nullopt;
  // 2. region size, in unsigned 32-bit arithmetic
  const uint32_t bw = static_cast<uint32_t>(comp.max_x) - static_cast<uint32_t>(comp.min_x) + 1;
  const uint32_t bh = static_cast<uint32_t>(comp.max_y) - static_cast<uint32_t>(comp.min_y) + 1;
  if (bw < settings.min_size || bh < settings.min_size) return std::nullopt;
  // 3. corners of the boundary pixels
  std::vector<OcrPoint> corners;
  const size_t mw = map.width, mh = map.height;
  for (const auto& [x, y] : comp.pixels) {
    // A cell whose eight neighbours are set cannot widen the rectangle, so only rim cells add
    // corners. For y = 0 the start value y - 1 wraps, but inner is already false and the loop does
    // not run.
    bool inner = x >= 1 && y >= 1 && x + 1 < mw && y + 1 < mh;
    for (size_t yy = y - 1; inner && yy <= y + 1; ++yy) {
      const uint8_t* row = mask.data() + yy * mw;
      inner = row[x - 1] && row[x] && row[x + 1];
    }
    if (inner) continue;
    const float xf = static_cast<float>(x), yf = static_cast<float>(y);
    // A cell counts as a unit square, so (3, 5) adds corners up to (4, 6) and a stroke one cell
    // wide still has width 1.
    corners.push_back({xf, yf});
    corners.push_back({xf + 1.0f, yf});
    corners.push_back({xf + 1.0f, yf + 1.0f});
    corners.push_back({xf, yf + 1.0f});
  }
  // 4, 5. rectangle and its short side
  const auto rect = min_area_box(corners);
  if (!rect) return std::nullopt;
  if (static_cast<float>(settings.min_size) > box_short_side(*rect)) return std::nullopt;
  // 6. polygon score
  const float poly = polygon_score(map, *rect);
  // The margin lets a near miss through: at box_thresh 0.5 a score of 0.496 passes and 0.494 does
  // not.
  if (settings.box_thresh > poly + 0.005f) return std::nullopt;
  // 7, 8. unclip and second rectangle
  const auto grown = unclip_box(*rect, settings.unclip_ratio);
  if (!grown) return std::nullopt;
  const auto rect2 = min_area_box(*grown);
  if (!rect2) return std::nullopt;
  if (box_short_side(*rect2) < static_cast<float>(settings.min_size + 2u)) return std::nullopt;
  // 9. into the detection input image
  OcrQuad box = *rect2;
  for (OcrPoint& pt : box) {
    pt.x *= fx;
    pt.y *= fy;
  }
  // Clamping and ordering come before the size test, which reads widths from corners 0-1 and 2-3
  // and heights from 0-3 and 1-2. A 4 x 5 result is kept, 4 x 4 is not.
  clamp_box_to_image(box, w, h);
  order_box_corners_total(box);
  // 10. final size
  const uint32_t fw = saturate_u32(std::fmax(point_distance(box[0], box[1]), point_distance(box[2], box[3])));
  const uint32_t fh = saturate_u32(std::fmax(point_distance(box[0], box[3]), point_distance(box[1], box[2])));
  if (fw < 4 || fh < 4 || (fw == 4 && fh == 4)) return std::nullopt;
  return DetBox{box, poly};
}

// The padding was added in pixels of the prepared image, so it is removed before scaling: with pad
// 40 and sy 2, y = 50 becomes 20, and y = 30 gives -20, which is clamped to 0. Only y is padded.
void map_box_to_source(OcrQuad& quad, uint32_t pad, float sx, float sy, uint32_t src_w, uint32_t src_h) {
  const float max_x = static_cast<float>(src_w == 0 ? 0u : src_w - 1);
  const float max_y = static_cast<float>(src_h == 0 ? 0u : src_h - 1);
  const float shift = static_cast<float>(pad);
  for (OcrPoint& p : quad) {
    float x = p.x * sx;
    float y = (p.y - shift) * sy;
    if (x < 0.0f) x = 0.0f;
    if (x > max_x) x = max_x;
    if (y < 0.0f) y = 0.0f;
    if (y > max_y) y = max_y;
    p.x = x;
    p.y = y;
  }
}

}  // namespace ocr_engine
