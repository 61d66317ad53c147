// The settling of the screen before a see-through window takes its picture of
// it, on a screen without a compositing manager (see window_ground.h): the
// desktop shell tells it of every one of its windows about to be hidden or
// destroyed, and before a picture is taken it waits by the rule of
// shell/screen_settle.h until those windows are off the screen (the X server
// reports them, and the window manager's frames around them, unmapped) and
// the windows below have drawn the parts they left bare (the DAMAGE
// extension's reports of drawing on the root window and everything in it).
// The watch starts at the first hide and ends at the picture, or a few
// seconds after the last hide when no picture follows. The wait runs on the
// event loop, which goes on meanwhile: the program's own windows beneath the
// hidden ones draw their part of the screen too. With a compositing manager
// it does nothing. Made and used by the desktop shell on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

#include "shell/screen_settle.h"

struct _XDisplay;

namespace pelu::shell::gtk {

class GroundSettle {
 public:
  GroundSettle();
  GroundSettle(const GroundSettle&) = delete;
  GroundSettle& operator=(const GroundSettle&) = delete;
  ~GroundSettle();

  // Before the toplevel `window` is hidden or destroyed.
  void before_hide(GtkWidget* window);
  // After `window` was shown again: it is no longer waited for.
  void after_show(GtkWidget* window);
  // Before a picture of the screen of `display` is taken: `ready` runs on the
  // event loop once the windows hidden since the last picture are off the
  // screen and the screen beneath them has settled, or after the rule's
  // limit; at once when nothing was hidden. A wait under way takes it on.
  // Dropped when the settle ends first (the program's end).
  void when_settled(GdkDisplay* display, std::function<void()> ready);

 private:
  struct Hidden {
    unsigned long client = 0;  // the window's own X window
    unsigned long frame = 0;   // its ancestor on the root window (the window manager's frame)
    SettleRect place;          // the frame's place on the screen
  };
  struct Wait;
  bool start_watch(_XDisplay* shell_display);
  void stop_watch();
  // The wait's next look at the display, and its end when it is over.
  void look();
  void end_wait(SettleEnd end);
  std::vector<SettleRect> read_damage();
  static gboolean on_expired(gpointer data);
  static gboolean on_timer(gpointer data);
  static gboolean on_drawn(gint fd, GIOCondition condition, gpointer data);

  _XDisplay* watch_ = nullptr;  // a connection of its own, read while the loop runs
  unsigned long damage_ = 0;
  int damage_event_base_ = 0;
  std::vector<Hidden> hidden_;
  guint expiry_ = 0;
  std::unique_ptr<Wait> wait_;  // the wait under way, or null
};

}  // namespace pelu::shell::gtk
