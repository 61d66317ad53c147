/*
 * Decides from reported drawing and window state whether a wait goes on. The exposed rectangles
 * are cut into square cells that are ticked off as drawing arrives. drawn() feeds those cells and
 * moves the time of the last relevant drawing; look() weighs that time, the cells left and the
 * total time waited.
 */
#include "shell/screen_settle.h"

#include <algorithm>

namespace pelu::shell {
namespace {

constexpr std::int32_t kCell = 8;                   // pixels a side
constexpr std::chrono::milliseconds kPollStep{10};  // between asks while windows remain

std::int32_t cells(std::int32_t length) {
  // Rounds up so that a partial cell at the edge counts: 17 pixels give (17 + 7) / 8 = 3 cells.
  return (length + kCell - 1) / kCell;
}

}  // namespace

RepaintCover::RepaintCover(const std::vector<SettleRect>& exposed) {
  for (const auto& rect : exposed) {
    if (rect.width <= 0 || rect.height <= 0) continue;
    Area area{rect, cells(rect.width), {}};
    area.drawn.assign(std::size_t(area.columns) * std::size_t(cells(rect.height)), false);
    // Overlapping rectangles count their shared cells once each; add() visits every area, so the
    // total still reaches 0.
    left_ += area.drawn.size();
    areas_.push_back(std::move(area));
  }
}

bool RepaintCover::add(const SettleRect& drawn) {
  if (drawn.width <= 0 || drawn.height <= 0) return false;
  bool touched = false;
  for (auto& area : areas_) {
    // The drawn rectangle in the area's own pixels, cut to it (64-bit sums).
    const std::int64_t left = std::max<std::int64_t>(0, std::int64_t{drawn.x} - area.rect.x);
    const std::int64_t top = std::max<std::int64_t>(0, std::int64_t{drawn.y} - area.rect.y);
    const std::int64_t right =
        std::min<std::int64_t>(area.rect.width, std::int64_t{drawn.x} + drawn.width - area.rect.x);
    const std::int64_t bottom =
        std::min<std::int64_t>(area.rect.height, std::int64_t{drawn.y} + drawn.height - area.rect.y);
    if (left >= right || top >= bottom) continue;
    touched = true;
    // Right and bottom are exclusive, hence the - 1: a span from 8 to 16 touches only column 1, as
    // 15 / 8 = 1.
    for (std::int64_t row = top / kCell; row <= (bottom - 1) / kCell; ++row) {
      for (std::int64_t column = left / kCell; column <= (right - 1) / kCell; ++column) {
        const auto index = std::size_t(row * area.columns + column);
        if (!area.drawn[index]) {
          area.drawn[index] = true;
          --left_;
        }
      }
    }
  }
  return touched;
}

SettleWait::SettleWait(const std::vector<SettleRect>& exposed, const SettleRule& rule, TimePoint start)
    : cover_(exposed), rule_(rule), start_(start), last_drawn_(start) {}

std::variant<SettleEnd, std::chrono::milliseconds> SettleWait::look(TimePoint at, bool windows_gone) {
  using std::chrono::milliseconds;
  if (!gone_ && windows_gone) {
    gone_ = true;
    // The quiet time starts afresh when the windows are first found gone, unless later drawing was
    // already noted.
    last_drawn_ = std::max(last_drawn_, at);
  }
  const auto quiet_for = std::chrono::duration_cast<milliseconds>(at - last_drawn_);
  const bool repainted = gone_ && cover_.complete();
  if (repainted && quiet_for >= rule_.quiet) return SettleEnd::Settled;
  const auto waited = std::chrono::duration_cast<milliseconds>(at - start_);
  if (waited >= rule_.limit) return SettleEnd::TimedOut;
  milliseconds timeout = repainted ? rule_.quiet - quiet_for : kPollStep;
  if (gone_ && !repainted) timeout = rule_.limit - waited;  // only drawing can change anything
  // The limit is not yet reached here, so the upper bound is at least 1: with 1495 of 1500 ms
  // waited, a 10 ms poll is cut to 5.
  return std::clamp(timeout, milliseconds{1}, std::max(milliseconds{1}, rule_.limit - waited));
}

void SettleWait::drawn(const std::vector<SettleRect>& rects, TimePoint at) {
  bool touched = false;
  // add() stands first because || would otherwise skip it after the first hit and leave cells
  // unticked.
  for (const auto& rect : rects) touched = cover_.add(rect) || touched;
  if (touched) last_drawn_ = at;
}

}  // namespace pelu::shell
