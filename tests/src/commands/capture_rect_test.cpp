/*
 * Checks how a requested capture area becomes a rectangle in screen pixels, and how the wait
 * before a capture runs. The first tests cover the pure arithmetic: scaling with truncation, then
 * cutting to a screen. The mode test drives the same kind of cut through a fake capture layer and
 * compares the rectangle, the exact stderr text and the layer calls together. The last test counts
 * display syncs and the threads they run on.
 */
#include "commands/capture_rect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/capture_fakes.h"

namespace pelu::commands::capture {
namespace {

using platform::CaptureScreen;
using platform::SystemRect;
using testing::FakeScreenCapture;

TEST(CaptureGeometry, FloatsBecomeIntegersByTruncationAndSaturation) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::int32_t as_i32;
    std::uint32_t as_u32;
  };
  // Each value is cut toward zero, then held to the range of its type, and NaN gives 0. So 3e9
  // saturates as signed but fits unsigned, and 4294967295.9 loses its fraction to land exactly on
  // the unsigned maximum.
  const Case cases[] = {
      {10.5, 10, 10},         {126.25, 126, 126},        {-3.0, -3, 0},
      {-0.75, 0, 0},          {-7.9, -7, 0},             {nan, 0, 0},
      {inf, INT32_MAX, UINT32_MAX}, {-inf, INT32_MIN, 0}, {3e9, INT32_MAX, 3000000000u},
      {-3e9, INT32_MIN, 0},   {5e9, INT32_MAX, UINT32_MAX}, {4294967295.9, INT32_MAX, UINT32_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_to_i32(c.value), c.as_i32) << c.value;
    EXPECT_EQ(truncate_to_u32(c.value), c.as_u32) << c.value;
  }
  // Each field is scaled and truncated on its own: 7 * 1.5 = 10.5 gives 10, and below 101 * 1.25 =
  // 126.25 gives 126.
  EXPECT_EQ(to_physical({10, 20, 6, 7}, 1.5), (CaptureRect{15, 30, 9, 10}));
  EXPECT_EQ(to_physical({101, 7, 7, 0}, 1.25), (CaptureRect{126, 8, 8, 0}));
  EXPECT_EQ(to_physical({-3, 0, 1, 1}, 1.0), (CaptureRect{-3, 0, 1, 1}));
  EXPECT_EQ(to_physical({INT32_MAX, INT32_MIN, UINT32_MAX, 1}, 2.0), (CaptureRect{INT32_MAX, INT32_MIN, UINT32_MAX, 2}));
  EXPECT_EQ(to_physical({5, 5, 5, 5}, std::nan("")), (CaptureRect{0, 0, 0, 0}));
}

TEST(CaptureGeometry, ClampToScreenSumsIn64Bits) {
  const CaptureScreen screen{0, 0, 1920, 1080};
  // The first four arguments are left, top, right and bottom edges, while the result holds a width
  // and height: 165 - 15 = 150 and 105 - 30 = 75.
  EXPECT_EQ(clamp_to_screen(15, 30, 165, 105, screen), (CaptureRect{15, 30, 150, 75}));
  EXPECT_EQ(clamp_to_screen(1900, 0, 2000, 50, screen), (CaptureRect{1900, 0, 20, 50}));
  // An area wholly off the screen gives no rectangle, and neither does one whose right edge equals
  // its left.
  EXPECT_FALSE(clamp_to_screen(2000, 0, 2100, 50, screen));
  EXPECT_FALSE(clamp_to_screen(10, 10, 10, 50, screen));
  // A width near 2^32 overflows a signed 32-bit sum; in 64 bits it is cut at the edge.
  const CaptureScreen wide{INT32_MAX - 100, 0, UINT32_MAX, 100};
  // The screen ends at 6442450842, beyond the requested right edge of 6147483647, so the whole
  // width of 4000000050 remains.
  EXPECT_EQ(clamp_to_screen(INT32_MAX - 50, 0, std::int64_t{INT32_MAX} + 4000000000LL, 10, wide),
            (CaptureRect{INT32_MAX - 50, 0, 4000000050u, 10}));
  // A monitor left of the primary one has negative coordinates, and the result stays in those
  // coordinates.
  EXPECT_EQ(clamp_to_screen(-1900, 0, -1700, 50, CaptureScreen{-1920, 0, 1920, 1080}),
            (CaptureRect{-1900, 0, 200, 50}));
}

TEST(CaptureGeometry, ModeRectangleAndItsFallbacks) {
  // The screen starts at x = 640, so cases can lie left of it as on a second monitor.
  const CaptureScreen screen{640, 0, 640, 480};
  const CaptureRect whole{640, 0, 640, 480};
  const std::string unavailable_wa = "[screen-capture] 'work-area' rect unavailable — falling back to full screen\n";
  const std::string empty_wa = "[screen-capture] 'work-area' rect empty after clamp — falling back to full screen\n";
  const std::string unavailable_aw = "[screen-capture] 'active-window' rect unavailable — falling back to full screen\n";
  const std::string empty_aw = "[screen-capture] 'active-window' rect empty after clamp — falling back to full screen\n";
  using Frame = Result<std::optional<SystemRect>>;
  // The lines field is the complete stderr output, so an empty string also demands silence; calls
  // lists every query the layer may receive.
  struct Case {
    const char* name;
    std::string mode;
    Result<SystemRect> work_area;
    Frame frame;
    CaptureRect expected;
    std::string lines;
    std::vector<std::string> calls;
  };
  const SystemRect some{0, 0, 10, 10};
  // A successful query that found no window, which is distinct from a failed one: only the failure
  // adds a line with its error text.
  const Frame no_frame = std::optional<SystemRect>();
  // SystemRect holds edges, so the frame 600 to 900 is cut to 640 and keeps 900 - 640 = 260 of
  // width. A frame without area counts as unavailable, while one with area that misses the screen,
  // even by ending exactly at 640, is empty after the clamp. Mode names must match exactly; any
  // other text takes the whole screen without a query or a message.
  std::vector<Case> cases = {
      {"frame overlapping", "active-window", some, std::optional<SystemRect>(SystemRect{600, 50, 900, 400}),
       {640, 50, 260, 350}, "", {"active_window_frame"}},
      {"frame touching the left edge", "active-window", some, std::optional<SystemRect>(SystemRect{500, 50, 640, 400}),
       whole, empty_aw, {"active_window_frame"}},
      {"frame on another monitor", "active-window", some, std::optional<SystemRect>(SystemRect{0, 0, 600, 400}), whole,
       empty_aw, {"active_window_frame"}},
      {"frame without width", "active-window", some, std::optional<SystemRect>(SystemRect{700, 50, 700, 400}), whole,
       unavailable_aw, {"active_window_frame"}},
      {"frame with negative height", "active-window", some, std::optional<SystemRect>(SystemRect{700, 400, 800, 50}),
       whole, unavailable_aw, {"active_window_frame"}},
      {"no active window", "active-window", some, no_frame, whole, unavailable_aw, {"active_window_frame"}},
      {"frame query failing", "active-window", some, Frame(Err{"GetGeometry failed: X error 3 (BadWindow)"}), whole,
       "[screen-capture] DwmGetWindowAttribute failed: GetGeometry failed: X error 3 (BadWindow)\n" + unavailable_aw,
       {"active_window_frame"}},
      {"work area overlapping", "work-area", SystemRect{0, 0, 1280, 440}, no_frame, {640, 0, 640, 440}, "",
       {"work_area"}},
      {"work area of another monitor", "work-area", SystemRect{0, 0, 640, 440}, no_frame, whole, empty_wa,
       {"work_area"}},
      {"work area empty", "work-area", SystemRect{0, 0, 0, 440}, no_frame, whole, unavailable_wa, {"work_area"}},
      {"work area query failing", "work-area", Result<SystemRect>(Err{"_NET_WORKAREA is not set on the root window"}),
       no_frame, whole,
       "[screen-capture] SystemParametersInfoW(SPI_GETWORKAREA) failed: _NET_WORKAREA is not set on the root window\n" +
           unavailable_wa,
       {"work_area"}},
      {"mode in other letter case", "Work-Area", some, no_frame, whole, "", {}},
      {"mode with a trailing blank", "active-window ", some, no_frame, whole, "", {}},
      {"empty mode", "", some, no_frame, whole, "", {}},
  };
  for (auto& c : cases) {
    // A new fake for each case keeps the recorded calls of one case out of the next.
    FakeScreenCapture layer;
    layer.work_area_result = c.work_area;
    layer.frame_result = c.frame;
    ::testing::internal::CaptureStderr();
    const CaptureRect rect = capture_rect_for_mode(c.mode, screen, layer);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rect, c.expected) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(layer.calls(), c.calls) << c.name;
  }
}

TEST(CaptureGeometry, CompositorWaitSyncsTwiceOnTheBlockingPool) {
  struct Probe : FakeScreenCapture {
    // Atomic because the count is raised on a pool thread and read on the test thread.
    std::atomic<int> on_pool{0};
    void sync_display() override {
      // The thread is checked here, inside the call, since the base class records only that the
      // call happened.
      if (async_runtime::on_blocking_thread()) ++on_pool;
      FakeScreenCapture::sync_display();
    }
  };
  auto layer = std::make_shared<Probe>();
  // Joining first makes sure both syncs are over before the calls and the count are read.
  EXPECT_TRUE(wait_for_compositor(layer).join().ok());
  EXPECT_EQ(layer->calls(), (std::vector<std::string>{"sync_display", "sync_display"}));
  EXPECT_EQ(layer->on_pool.load(), 2);
}

}  // namespace
}  // namespace pelu::commands::capture
