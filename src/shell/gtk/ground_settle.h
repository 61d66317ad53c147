// The settling of the screen before a see-through window takes its picture of
// it, on a screen without a compositing manager (see window_ground.h): the
// desktop shell tells it of every one of its windows about to be hidden or
// destroyed, and before a picture is taken it waits by the rule of
// shell/screen_settle.h until those windows are off the screen (the X server
// reports them, and the window manager's frames around them, unmapped) and
// the windows below have drawn the parts they left bare (the DAMAGE
// extension's reports of drawing on the root window and everything in it).
// The watch starts at the first hide and ends at the picture, or a few
// seconds after the last hide when no picture follows. With a compositing
// manager it does nothing. Made and used by the desktop shell on the main
// thread.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "shell/screen_settle.h"

struct _XDisplay;

namespace pelu::shell::gtk {

class GroundSettle {
 public:
  GroundSettle() = default;
  GroundSettle(const GroundSettle&) = delete;
  GroundSettle& operator=(const GroundSettle&) = delete;
  ~GroundSettle();

  // Before the toplevel `window` is hidden or destroyed.
  void before_hide(GtkWidget* window);
  // After `window` was shown again: it is no longer waited for.
  void after_show(GtkWidget* window);
  // Before a picture of the screen of `window` is taken: returns once the
  // windows hidden since the last picture are off the screen and the screen
  // beneath them has settled, or after the rule's limit.
  void before_picture(GtkWidget* window);

 private:
  struct Hidden {
    unsigned long client = 0;  // the window's own X window
    unsigned long frame = 0;   // its ancestor on the root window (the window manager's frame)
    SettleRect place;          // the frame's place on the screen
  };
  bool start_watch(_XDisplay* shell_display);
  void stop_watch();
  static gboolean on_expired(gpointer data);

  _XDisplay* watch_ = nullptr;  // a connection of its own, read while the loop waits
  unsigned long damage_ = 0;
  int damage_event_base_ = 0;
  std::vector<Hidden> hidden_;
  guint expiry_ = 0;
};

}  // namespace pelu::shell::gtk
