// The X11 screen capture against an Xvfb of its own: windows of known colours
// at known places, and the desktop properties a window manager would publish.
#include "platform/linux/x11_screen_capture.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xvfb_server.h"

namespace pelu::platform::linux_desktop {
namespace {

// One server, one connection and two windows serve the whole suite, so what a test sets on the
// root window stays for the tests after it. The work area test begins by expecting no desktop
// properties; a test that publishes them must not run before it.
class XvfbCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new testing::XvfbServer("640x480x24");
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    display_ = xvfb_->display();
    // The capture is made without a display name, so the environment has to point at this server
    // first. The 1 replaces a value already there, such as that of a developer's own desktop.
    setenv("DISPLAY", display_.c_str(), 1);
    connection_ = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect never returns null; a failure shows only in the connection's error state, and
    // even a failed connection has to be released with xcb_disconnect.
    ASSERT_FALSE(xcb_connection_has_error(connection_));
    // The screen data belongs to the connection and is valid only until the disconnect.
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    // Red covers x 100 to 299 and y 50 to 149. Blue, made second and so stacked above it, covers x
    // 150 to 169 and y 70 to 79.
    red_ = make_window(100, 50, 200, 100, 0xff0000);
    blue_ = make_window(150, 70, 20, 10, 0x0000ff);
  }

  static void TearDownTestSuite() {
    if (connection_) xcb_disconnect(connection_);
    delete xvfb_;
    xvfb_ = nullptr;
  }

  static xcb_window_t make_window(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                                  std::uint32_t colour) {
    const xcb_window_t window = xcb_generate_id(connection_);
    // The values must follow the order of the mask bits, background pixel before
    // override-redirect. With a background pixel the server paints the window itself, so the test
    // needs no drawing code.
    const std::uint32_t values[] = {colour, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    sync();
    return window;
  }

  static xcb_atom_t atom(const char* name) {
    // The 0 asks the server to create the atom when no client has used the name yet. The reply is
    // allocated by xcb and freed by the caller.
    auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
  }

  static void set_property(xcb_window_t window, const char* name, xcb_atom_t type, std::vector<std::uint32_t> values) {
    // The length counts 32-bit items, not bytes, to match the format of 32.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(name), type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
    sync();
  }

  // Waits for a round trip. The server handles one connection's requests in order, so once this
  // reply is here the earlier ones have taken effect, and a capture on another connection can see
  // them.
  static void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  static inline testing::XvfbServer* xvfb_ = nullptr;
  static inline std::string display_;
  static inline xcb_connection_t* connection_ = nullptr;
  static inline xcb_screen_t* screen_ = nullptr;
  static inline xcb_window_t red_ = 0, blue_ = 0;
};

TEST_F(XvfbCapture, ScreensAndPixelsOfTheRootWindow) {
  auto capture = make_x11_screen_capture();
  auto screens = capture->screens();
  ASSERT_TRUE(screens.ok()) << screens.error();
  ASSERT_EQ(screens->size(), 1u);
  EXPECT_EQ(screens->front(), (CaptureScreen{0, 0, 640, 480}));

  // From (90, 40): black desktop, then the red window, the blue one inside it.
  auto image = capture->capture_area(screens->front(), {90, 40, 100, 60});
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_EQ(image->width, 100u);
  ASSERT_EQ(image->height, 60u);
  ASSERT_EQ(image->pixels.size(), 100u * 60 * 4);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    // Four bytes a pixel, red first, rows without padding. Pixel (x, y) of the image is (90 + x,
    // 40 + y) on the screen.
    const std::uint8_t* p = image->pixels.data() + (std::size_t{y} * image->width + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(5, 5), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(10, 10), (std::vector<int>{255, 0, 0, 255}));   // (100, 50): the red window's corner
  EXPECT_EQ(pixel(59, 29), (std::vector<int>{255, 0, 0, 255}));  // (149, 69) is red, (150, 70) blue
  EXPECT_EQ(pixel(60, 30), (std::vector<int>{0, 0, 255, 255}));
  // (169, 79) is the last blue pixel, and the next one diagonally is red again.
  EXPECT_EQ(pixel(79, 39), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(80, 40), (std::vector<int>{255, 0, 0, 255}));

  // Cut to the screen, and nothing left.
  auto edge = capture->capture_area(screens->front(), {600, 450, 100, 100});
  ASSERT_TRUE(edge.ok()) << edge.error();
  EXPECT_EQ(edge->width, 40u);
  EXPECT_EQ(edge->height, 30u);
  // Column 640 is one past the last, so the cut leaves no width, which is an error and not an
  // empty image.
  auto outside = capture->capture_area(screens->front(), {640, 0, 10, 10});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), kAreaSizeInvalid);
  capture->sync_display();
}

TEST_F(XvfbCapture, WorkAreaAndActiveWindowFromTheDesktopProperties) {
  auto capture = make_x11_screen_capture();
  auto missing = capture->work_area();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "_NET_WORKAREA is not set on the root window");
  auto none = capture->active_window_frame();
  ASSERT_TRUE(none.ok());
  // No active window is a successful result without a value, unlike the missing work area above.
  EXPECT_FALSE(*none);

  // Two desktops, the second one current.
  set_property(screen_->root, "_NET_WORKAREA", XCB_ATOM_CARDINAL, {0, 0, 640, 480, 0, 24, 640, 456});
  set_property(screen_->root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {1});
  auto area = capture->work_area();
  ASSERT_TRUE(area.ok()) << area.error();
  // Each desktop has four values, x, y, width and height, so desktop 1 starts at the fifth. The
  // result holds edges instead: the bottom is 24 + 456 = 480.
  EXPECT_EQ(*area, (SystemRect{0, 24, 640, 480}));

  // The red window with a frame: left 5, right 5, top 20, bottom 5.
  set_property(screen_->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {red_});
  set_property(red_, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {5, 5, 20, 5});
  auto frame = capture->active_window_frame();
  ASSERT_TRUE(frame.ok()) << frame.error();
  ASSERT_TRUE(*frame);
  // The frame is added around the 200 x 100 window at (100, 50): 100 - 5, 50 - 20, 300 + 5 and 150
  // + 5.
  EXPECT_EQ(**frame, (SystemRect{95, 30, 305, 155}));

  // A window that no longer exists.
  set_property(screen_->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {0x7fff01});
  auto gone = capture->active_window_frame();
  ASSERT_FALSE(gone.ok());
  // Only the start is compared, since the X error's details follow it.
  EXPECT_EQ(gone.error().rfind("GetGeometry failed: X error ", 0), 0u) << gone.error();
  set_property(screen_->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {0});
  EXPECT_FALSE(*capture->active_window_frame());

  // One still named active but off the screen (a window put away before the
  // capture) gives way to the topmost window on the screen; none is left
  // when no other is on it.
  xcb_window_t hidden = make_window(0, 0, 640, 480, 0x00ff00);
  // No sync is needed here: the property set next on the same connection waits for this request
  // too.
  xcb_unmap_window(connection_, hidden);
  set_property(hidden, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {0, 0, 0, 0});
  set_property(screen_->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {hidden});
  // The list runs from bottom to top, so the hidden window is the topmost entry and has to be
  // passed over to reach the red one.
  set_property(screen_->root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {red_, hidden});
  auto stand_in = capture->active_window_frame();
  ASSERT_TRUE(stand_in.ok()) << stand_in.error();
  ASSERT_TRUE(*stand_in);
  EXPECT_EQ(**stand_in, (SystemRect{95, 30, 305, 155})) << "the red window, topmost of those on the screen";
  // Red is still mapped but no longer listed, so the search goes by this list and not by the
  // windows that exist.
  set_property(screen_->root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {hidden});
  auto nothing = capture->active_window_frame();
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_FALSE(*nothing);
  xcb_destroy_window(connection_, hidden);
  // xcb buffers requests and nothing after this one would send it.
  xcb_flush(connection_);
}

}  // namespace
}  // namespace pelu::platform::linux_desktop
