/*
 * Checks the arithmetic that places a window on a screen: which monitor it belongs to, how tall it
 * may be there and where its top goes. The table test runs the three steps in the order they
 * depend on each other: monitor_of picks the monitor from the window's frame, fit_heights cuts the
 * heights to it, and fit_top takes the height that came out. Two shorter tests cover an empty
 * monitor list and coordinates near the limits of 32 bits.
 */
#include "shell/gtk/window_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace pelu::shell::gtk {
namespace {

PhysicalRect rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  return {{x, y}, {width, height}};
}
Monitor monitor(std::string name, PhysicalRect area, PhysicalRect work) {
  return {std::move(name), area, work, 1.0};
}

// The work area ends 40 pixels above the screen's bottom, so a window 800 high can start no lower
// than 1040 - 800 = 240.
const Monitor kLarge = monitor("large", rect(0, 0, 1920, 1080), rect(0, 0, 1920, 1040));
// 1024 x 768 with a 32-pixel panel along the bottom.
const Monitor kSmall = monitor("small", rect(0, 0, 1024, 768), rect(0, 0, 1024, 736));
// 1024 x 768 with the panel along the top.
const Monitor kSmallTopPanel = monitor("small-top", rect(0, 0, 1024, 768), rect(0, 32, 1024, 736));
// A second, smaller monitor right of the large one, lower down, without a work area of its own.
const Monitor kSide = monitor("side", rect(1920, 200, 1280, 600), rect(0, 0, 0, 0));

// The Settings window (600 asked, held at 820 by its geometry) and the main
// panel (its 800 cap, between 450 and 1000).
const HeightRange kSettings{600, 820, 820};
const HeightRange kPanel{800, 450, 1000};

TEST(WindowFit, WindowsKeepTheirSizesWhereTheyFitAndNeverPassTheWorkArea) {
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    PhysicalRect frame;  // where the window is, with the height it asks for
    HeightRange wanted;
    // The work area wins over the window's own limits. For the settings on 1024x768 the least
    // height lifts 600 to 820, then the 736 pixels available cut all three values to 736, the
    // least one included.
    HeightRange fitted;
    std::int32_t top;
  } cases[] = {
      {"settings on a large screen", {kLarge}, rect(560, 130, 800, 820), kSettings, {820, 820, 820}, 130},
      {"panel on a large screen", {kLarge}, rect(700, 100, 520, 800), kPanel, {800, 450, 1000}, 100},
      {"a large screen's window running past the panel moves up",
       {kLarge},
       rect(700, 400, 520, 800),
       kPanel,
       {800, 450, 1000},
       240},
      {"settings on 1024x768", {kSmall}, rect(112, 0, 800, 820), kSettings, {736, 736, 736}, 0},
      {"panel on 1024x768 grows past the bottom",
       {kSmall},
       rect(252, 134, 520, 800),
       kPanel,
       {736, 450, 736},
       0},
      {"panel on 1024x768 that fits stays",
       {kSmall},
       rect(252, 134, 520, 500),
       {500, 450, 1000},
       {500, 450, 736},
       134},
      {"a top panel pushes the window below it",
       {kSmallTopPanel},
       rect(112, 16, 800, 820),
       kSettings,
       {736, 736, 736},
       32},
      {"settings on the smaller second monitor",
       {kLarge, kSide},
       rect(2160, 300, 800, 820),
       kSettings,
       {600, 600, 600},
       200},
      {"mostly on the large monitor",
       {kLarge, kSide},
       rect(1500, 100, 520, 800),
       kPanel,
       {800, 450, 1000},
       100},
      {"off every screen: the nearest monitor",
       {kLarge, kSide},
       rect(3400, 900, 520, 800),
       kPanel,
       {600, 450, 600},
       200},
      {"a work area below the least height",
       {monitor("tiny", rect(0, 0, 800, 400), rect(0, 0, 800, 400))},
       rect(0, 0, 520, 800),
       kPanel,
       {400, 400, 400},
       0},
      {"no least or greatest height",
       {kSmall},
       rect(0, 0, 300, 900),
       {900, std::nullopt, std::nullopt},
       {736, std::nullopt, std::nullopt},
       0},
  };
  for (const auto& c : cases) {
    auto on = monitor_of(c.monitors, c.frame);
    ASSERT_TRUE(on) << c.what;
    // A monitor with an empty work area is fitted by its whole area: the side one gives 600 pixels
    // from y 200, hence heights of 600 and a top of 200.
    HeightRange fitted = fit_heights(c.wanted, *on);
    EXPECT_EQ(fitted, c.fitted) << c.what << ": height " << fitted.height;
    EXPECT_EQ(fit_top(c.frame.position.y, fitted.height, *on), c.top) << c.what;
  }
}

TEST(WindowFit, NoMonitorsNoFit) {
  EXPECT_FALSE(monitor_of({}, rect(0, 0, 100, 100)));
}

TEST(WindowFit, FarOutEdgesDoNotOverflow) {
  const Monitor far = monitor("far", rect(2'000'000'000, 2'000'000'000, 4'000'000'000u, 4'000'000'000u),
                              rect(2'000'000'000, 2'000'000'000, 4'000'000'000u, 4'000'000'000u));
  auto on = monitor_of({kSmall, far}, rect(2'100'000'000, 2'100'000'000, 100, 100));
  ASSERT_TRUE(on);
  EXPECT_EQ(on->name, "far");
  // The far monitor ends at 6,000,000,000, beyond signed and unsigned 32 bits, so the edges need a
  // wider type. The lowest top is 6,000,000,000 - 4,000,000,000 = 2,000,000,000.
  EXPECT_EQ(fit_top(2'147'483'000, 4'000'000'000u, far), 2'000'000'000);
  EXPECT_EQ(fit_top(-2'147'483'000, 100, kSmall), 0);
}

}  // namespace
}  // namespace pelu::shell::gtk
