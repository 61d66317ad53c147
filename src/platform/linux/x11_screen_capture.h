// The screen-capture layer of an X11 desktop, on a display connection of its
// own: screens from XRandR monitors (the primary one first; the whole root
// window when RandR lists none), pixels from the root window (MIT-SHM where
// the server offers it, GetImage otherwise), the work area from _NET_WORKAREA,
// the active window from _NET_ACTIVE_WINDOW with its _NET_FRAME_EXTENTS, and a
// round trip to the server as the display sync. Root coordinates are moved so
// that the primary screen's top-left corner is the origin.
//
// Thread-safe: one request at a time over the connection, which is opened on
// first use and opened again after the server connection broke.
#pragma once

#include <memory>

#include "platform/screen_capture.h"

namespace pelu::platform::linux_desktop {

std::shared_ptr<ScreenCapture> make_x11_screen_capture();

}  // namespace pelu::platform::linux_desktop
