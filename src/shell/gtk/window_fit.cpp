/*
 * Works out which monitor a window belongs to, and trims its heights and top edge to that
 * monitor's usable area. monitor_of() supplies the kind of record that fit_heights() and fit_top()
 * take. A height trimmed first leaves fit_top() room to place the whole frame; the two do not call
 * each other, so the order is up to the caller.
 */
#include "shell/gtk/window_fit.h"

#include <algorithm>
#include <limits>

namespace pelu::shell::gtk {
namespace {

// The monitor's work area, or its whole area when the work area is empty.
const PhysicalRect& usable_area(const Monitor& monitor) {
  return monitor.work_area.size.width > 0 && monitor.work_area.size.height > 0 ? monitor.work_area
                                                                               : monitor.area;
}

// 64-bit edges: a monitor far out or a huge window cannot overflow.
std::int64_t overlap(std::int64_t start, std::int64_t length, std::int64_t other_start,
                     std::int64_t other_length) {
  return std::max<std::int64_t>(
      0, std::min(start + length, other_start + other_length) - std::max(start, other_start));
}

// How far a point lies outside a span (0 inside), along one axis.
std::int64_t distance(std::int64_t point, std::int64_t start, std::int64_t length) {
  if (point < start) return start - point;
  // The end is exclusive: on a span from 0 of length 1920, point 1919 is inside and 1920 is 1
  // away.
  if (point >= start + length) return point - (start + length) + 1;
  return 0;
}

}  // namespace

std::optional<Monitor> monitor_of(const std::vector<Monitor>& monitors, const PhysicalRect& frame) {
  const Monitor* best = nullptr;
  std::int64_t best_overlap = 0;
  for (const auto& monitor : monitors) {
    const PhysicalRect& a = monitor.area;
    std::int64_t shared = overlap(frame.position.x, frame.size.width, a.position.x, a.size.width) *
                          overlap(frame.position.y, frame.size.height, a.position.y, a.size.height);
    // Strictly greater, so on equal overlap the earlier monitor wins, and one with no overlap is
    // not chosen here.
    if (shared > best_overlap) {
      best = &monitor;
      best_overlap = shared;
    }
  }
  if (best) return *best;
  const std::int64_t center_x = frame.position.x + std::int64_t(frame.size.width) / 2;
  const std::int64_t center_y = frame.position.y + std::int64_t(frame.size.height) / 2;
  std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
  for (const auto& monitor : monitors) {
    const PhysicalRect& a = monitor.area;
    std::int64_t dx = distance(center_x, a.position.x, a.size.width);
    std::int64_t dy = distance(center_y, a.position.y, a.size.height);
    std::int64_t away = dx * dx + dy * dy;
    if (away < nearest) {
      best = &monitor;
      nearest = away;
    }
  }
  if (best) return *best;
  return std::nullopt;
}

HeightRange fit_heights(HeightRange wanted, const Monitor& monitor) {
  HeightRange fitted = wanted;
  if (fitted.min) fitted.height = std::max(fitted.height, *fitted.min);
  // Applied after the minimum, so the maximum wins if the two contradict each other.
  if (fitted.max) fitted.height = std::min(fitted.height, *fitted.max);
  const std::uint32_t limit = usable_area(monitor).size.height;
  // The monitor gives no usable height; a limit of 0 would squash the window to nothing.
  if (limit == 0) return fitted;
  fitted.height = std::min(fitted.height, limit);
  if (fitted.min) fitted.min = std::min(*fitted.min, limit);
  if (fitted.max) fitted.max = std::min(*fitted.max, limit);
  return fitted;
}

std::int32_t fit_top(std::int32_t top, std::uint32_t height, const Monitor& monitor) {
  const PhysicalRect& area = usable_area(monitor);
  if (area.size.height == 0) return top;
  const std::int64_t area_top = area.position.y;
  // With an area that starts at 30 and is 1050 high, an 800 high frame has its lowest top at 280,
  // so a request for 500 gives 280. For a 1200 high frame the sum is -120; the outer max lifts it
  // to 30, since clamp needs its bounds in order.
  const std::int64_t lowest =
      std::max(area_top, area_top + std::int64_t(area.size.height) - std::int64_t(height));
  // Between the area's top edge and the request: it fits 32 bits.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(top, area_top, lowest));
}

}  // namespace pelu::shell::gtk
