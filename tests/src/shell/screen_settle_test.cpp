#include "shell/screen_settle.h"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

namespace pelu::shell {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A display on a clock of its own: the hidden windows go at `gone_at`, and
// each drawing in `drawings` happens at its time. Waiting moves the clock to
// the next drawing within the time-out, or by the whole time-out.
struct FakeWatch {
  struct Drawing {
    milliseconds at;
    SettleRect rect;
  };
  milliseconds clock{0};
  milliseconds gone_at{0};
  std::deque<Drawing> drawings;
  int asks = 0;

  bool windows_gone() {
    ++asks;
    return clock >= gone_at;
  }
  std::vector<SettleRect> next_damage(milliseconds timeout) {
    EXPECT_GT(timeout.count(), 0);
    std::vector<SettleRect> drawn;
    if (!drawings.empty() && drawings.front().at <= clock + timeout) {
      clock = std::max(clock, drawings.front().at);
      while (!drawings.empty() && drawings.front().at <= clock) {
        drawn.push_back(drawings.front().rect);
        drawings.pop_front();
      }
    } else {
      clock += timeout;
    }
    return drawn;
  }
  Clock::time_point now() const { return Clock::time_point(clock); }
};

// Drives one wait on the fake as the event loop does: a look, then the
// drawing seen within the time the look allows, until the wait ends.
SettleEnd settle(FakeWatch& watch, const std::vector<SettleRect>& exposed, const SettleRule& rule) {
  SettleWait wait(exposed, rule, watch.now());
  while (true) {
    const auto next = wait.look(watch.now(), wait.asks_windows() && watch.windows_gone());
    if (const auto* end = std::get_if<SettleEnd>(&next)) return *end;
    const auto drawn = watch.next_damage(std::get<milliseconds>(next));
    wait.drawn(drawn, watch.now());
  }
}

struct Case {
  const char* name;
  milliseconds gone_at;
  std::vector<FakeWatch::Drawing> drawings;
  SettleEnd end;
  milliseconds ends_at;  // on the fake's clock
};

TEST(ScreenSettle, TakesThePictureOnceTheWindowsAreGoneTheirPlaceRedrawnAndTheScreenQuiet) {
  const SettleRect panel{100, 50, 40, 30};
  const SettleRule rule{milliseconds{60}, milliseconds{1500}};
  const std::vector<Case> cases = {
      {"redrawn at once", milliseconds{0}, {{milliseconds{5}, panel}}, SettleEnd::Settled, milliseconds{65}},
      {"the window goes late, the drawing follows",
       milliseconds{300},
       {{milliseconds{320}, panel}},
       SettleEnd::Settled,
       milliseconds{380}},
      {"redrawn in parts: the last part counts",
       milliseconds{0},
       {{milliseconds{10}, {100, 50, 40, 10}}, {milliseconds{400}, {90, 60, 60, 30}}},
       SettleEnd::Settled,
       milliseconds{460}},
      {"drawing goes on there after the redraw: quiet time from the last",
       milliseconds{0},
       {{milliseconds{10}, panel},
        {milliseconds{50}, {95, 45, 10, 10}},
        {milliseconds{100}, {120, 70, 5, 5}}},
       SettleEnd::Settled,
       milliseconds{160}},
      {"drawing elsewhere after the redraw does not hold the picture back",
       milliseconds{0},
       {{milliseconds{10}, panel}, {milliseconds{50}, {0, 0, 5, 5}}, {milliseconds{60}, {140, 80, 5, 5}}},
       SettleEnd::Settled,
       milliseconds{70}},
      {"drawing elsewhere only: waits to the limit",
       milliseconds{0},
       {{milliseconds{10}, {0, 0, 99, 400}}, {milliseconds{20}, {141, 0, 50, 400}}},
       SettleEnd::TimedOut,
       milliseconds{1500}},
      {"a corner left bare: waits to the limit",
       milliseconds{0},
       {{milliseconds{10}, {100, 50, 40, 22}}, {milliseconds{20}, {100, 72, 30, 8}}},
       SettleEnd::TimedOut,
       milliseconds{1500}},
      {"the window never goes",
       milliseconds{100000},
       {{milliseconds{10}, panel}},
       SettleEnd::TimedOut,
       milliseconds{1500}},
      {"a drawing before the window is gone counts, the quiet time runs from its going",
       milliseconds{200},
       {{milliseconds{5}, panel}},
       SettleEnd::Settled,
       milliseconds{260}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWatch watch;
    watch.gone_at = c.gone_at;
    watch.drawings.assign(c.drawings.begin(), c.drawings.end());
    EXPECT_EQ(settle(watch, {panel}, rule), c.end);
    // Within one poll step of the expected time, never before it.
    EXPECT_GE(watch.clock, c.ends_at);
    EXPECT_LE(watch.clock, c.ends_at + milliseconds{10});
  }
}

TEST(ScreenSettle, NothingHiddenIsSettledAfterTheQuietTime) {
  FakeWatch watch;
  EXPECT_EQ(settle(watch, {}, {milliseconds{60}, milliseconds{1500}}), SettleEnd::Settled);
  EXPECT_EQ(watch.clock, milliseconds{60});
}

TEST(RepaintCover, CountsEveryCellOfEveryRectangleAndIgnoresEmptyOnes) {
  RepaintCover cover({{0, 0, 17, 9}, {-20, -20, 0, 50}, {1000, 1000, 8, 8}});
  EXPECT_TRUE(cover.add({0, 0, 16, 8}));  // the first 2 x 1 cells
  EXPECT_FALSE(cover.complete());
  EXPECT_FALSE(cover.add({17, 0, 900, 9}));    // beside it
  EXPECT_FALSE(cover.add({-20, -20, 5, 50}));  // on the empty one
  cover.add({16, 8, 1, 1});                    // the corner cell (2, 1) by its last pixel
  cover.add({0, 8, 16, 1});
  cover.add({16, 0, 1, 1});
  EXPECT_FALSE(cover.complete());  // the second rectangle still bare
  cover.add({1007, 1007, 1, 1});
  EXPECT_TRUE(cover.complete());

  RepaintCover far({{2147483000, 2147483000, 600, 600}});
  far.add({-2147483647, -2147483647, 2147483647, 2147483647});  // no overflow, nothing touched
  EXPECT_FALSE(far.complete());
  far.add({2147483000, 2147483000, 647, 647});
  EXPECT_TRUE(far.complete());
}

}  // namespace
}  // namespace pelu::shell
