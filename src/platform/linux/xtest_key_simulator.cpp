/*
 * Sends fake key presses and releases through XTest and remembers which keys it holds down. The
 * factory hands out a simulator only after the display is open and the extension is confirmed.
 * Each send updates the held set, which the destructor uses to let go of what is left.
 */
#include "platform/linux/xtest_key_simulator.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib names a type "Status"; ours is pelu::Status.
#undef Status

#include <set>
#include <string>

namespace pelu::platform::linux_desktop {
namespace {

KeySym keysym_of(Key key) {
  switch (key) {
    case Key::Control: return XK_Control_L;
    case Key::Alt: return XK_Alt_L;
    case Key::Shift: return XK_Shift_L;
    case Key::Meta: return XK_Super_L;
    case Key::C: return XK_c;
  }
  return NoSymbol;
}

class XTestKeySimulator : public KeySimulator {
 public:
  explicit XTestKeySimulator(Display* display) : display_(display) {}
  ~XTestKeySimulator() override {
    // A key still down would stay pressed for the whole desktop after this connection ends, so it
    // is released first.
    for (KeyCode code : pressed_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  pelu::Status send(Key key, KeyDirection direction) override {
    KeyCode code = XKeysymToKeycode(display_, keysym_of(key));
    if (code == 0) return Err{"no key code for the key on this keyboard"};
    bool ok = true;
    // A click runs both branches, press first, and so leaves the key out of the held set.
    if (direction == KeyDirection::Press || direction == KeyDirection::Click) {
      ok = XTestFakeKeyEvent(display_, code, True, CurrentTime) && ok;
      pressed_.insert(code);
    }
    if (direction == KeyDirection::Release || direction == KeyDirection::Click) {
      ok = XTestFakeKeyEvent(display_, code, False, CurrentTime) && ok;
      pressed_.erase(code);
    }
    // Xlib buffers requests; the sync gets the events handled by the server before send() returns.
    XSync(display_, False);
    if (!ok) return Err{"the X server refused the fake key event"};
    return {};
  }

 private:
  Display* display_;
  std::set<KeyCode> pressed_;
};

}  // namespace

Result<std::unique_ptr<KeySimulator>> make_xtest_key_simulator() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return Err{"cannot open the X display for key input"};
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return Err{"the X server has no XTest extension"};
  }
  // From here the simulator owns the connection; the failure path above has to close it itself.
  return std::unique_ptr<KeySimulator>(new XTestKeySimulator(display));
}

}  // namespace pelu::platform::linux_desktop
