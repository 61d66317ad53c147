// The wait for the screen to show what lies beneath the program's own
// windows once they were put away, before a picture of it is taken: on a
// screen without a compositing manager a see-through window shows such a
// picture as its ground, and a picture taken while a hidden window is still
// on the screen, or before the windows below it have drawn the part it left
// bare, shows the window that is no longer there.
//
// The rule: the picture is taken once every hidden window is gone (unmapped,
// as the display server confirms), every part of the screen those windows
// covered has been drawn again since they were hidden, and nothing has been
// drawn there for a short quiet time (drawing elsewhere does not count); or,
// whatever the screen does, once a bounded time has passed. `SettleWait` is
// the rule as steps that an event loop drives. Pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <variant>
#include <vector>

namespace pelu::shell {

// A rectangle of the screen in the display's own pixels.
struct SettleRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const SettleRect&) const = default;
};

struct SettleRule {
  std::chrono::milliseconds quiet{60};    // no drawing for this long once repainted
  std::chrono::milliseconds limit{1500};  // the longest wait
};

// Which parts of a set of rectangles have been drawn: each is cut into
// square cells, and a cell counts as drawn once a drawn rectangle touches it.
class RepaintCover {
 public:
  explicit RepaintCover(const std::vector<SettleRect>& exposed);
  // Whether `drawn` touches any of the rectangles.
  bool add(const SettleRect& drawn);
  bool complete() const { return left_ == 0; }

 private:
  struct Area {
    SettleRect rect;
    std::int32_t columns = 0;
    std::vector<bool> drawn;
  };
  std::vector<Area> areas_;
  std::size_t left_ = 0;
};

enum class SettleEnd { Settled, TimedOut };

// One wait by `rule`, driven by its caller: at each look it is told whether
// the hidden windows are gone, and between looks what was drawn; it answers
// when the wait is over, or how long the caller may wait for drawing before
// the next look. It never waits itself, so an event loop can drive it and go
// on serving its own windows, which must draw the place the hidden ones left.
class SettleWait {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The hidden windows covered `exposed`; the wait starts at `start`.
  SettleWait(const std::vector<SettleRect>& exposed, const SettleRule& rule, TimePoint start);
  // Whether the next look needs to know whether the windows are gone (only
  // until they are).
  bool asks_windows() const { return !gone_; }
  // A look at `at`; `windows_gone` is read only while asks_windows().
  // Returns the end of the wait, or the longest wait for drawing until the
  // next look (at least 1 ms).
  std::variant<SettleEnd, std::chrono::milliseconds> look(TimePoint at, bool windows_gone);
  // The rectangles drawn since the last call, seen at `at`.
  void drawn(const std::vector<SettleRect>& rects, TimePoint at);

 private:
  RepaintCover cover_;
  SettleRule rule_;
  TimePoint start_;
  TimePoint last_drawn_;
  bool gone_ = false;
};

}  // namespace pelu::shell
