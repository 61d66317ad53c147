/*
 * Subscribes to ownership changes of the CLIPBOARD selection and blocks until one arrives. open()
 * must succeed before wait_for_change() can report anything, since it makes the connection, the
 * event base and the subscription that the wait relies on.
 */
#include "platform/linux/xfixes_clipboard_listener.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdlib>
#include <string>

namespace pelu::platform::linux_desktop {
namespace {

class XFixesClipboardListener : public ClipboardListener {
 public:
  // Also closes the connection that an open() failing after XOpenDisplay leaves behind.
  ~XFixesClipboardListener() override {
    if (display_) XCloseDisplay(display_);
  }

  Result<void> open() override {
    const char* name = std::getenv("DISPLAY");
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      return Err{std::string("XOpenDisplay failed: cannot open display '") + (name ? name : "") + "'"};
    }
    int error_base = 0;
    // The server assigns extension event numbers at run time, so the base is kept for recognising
    // the events later.
    if (!XFixesQueryExtension(display_, &event_base_, &error_base)) {
      return Err{"XFixesQueryExtension failed: the X server has no XFixes extension"};
    }
    Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    if (clipboard == None) return Err{"XInternAtom failed: no atom CLIPBOARD"};
    XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // The round trip makes sure the server has handled the subscription before open() returns;
    // False keeps events already queued.
    XSync(display_, False);
    return {};
  }

  bool wait_for_change() override {
    if (!display_) return false;
    for (;;) {
      XEvent event;
      XNextEvent(display_, &event);
      // Other events, such as keyboard mapping notices that arrive unasked, are dropped and the
      // wait goes on.
      if (event.type == event_base_ + XFixesSelectionNotify) return true;
    }
  }

 private:
  Display* display_ = nullptr;
  int event_base_ = 0;
};

}  // namespace

std::unique_ptr<ClipboardListener> make_xfixes_clipboard_listener() {
  return std::make_unique<XFixesClipboardListener>();
}

}  // namespace pelu::platform::linux_desktop
