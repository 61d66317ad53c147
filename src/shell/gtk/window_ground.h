// What a window shows beneath its page. An opaque window with a background
// colour shows that colour from its first frame, before the web view has
// drawn anything (else the toolkit's light theme ground would flash). A
// see-through window shows the desktop under it where a compositing manager
// runs; without one its clear pixels would come out black, so it shows the
// screen as it was captured just before the window was mapped, once the
// program's own windows it hides are off the screen and the windows below
// have drawn again (ground_settle.h). Made and used by a desktop window on
// the main thread.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "shell/gtk/ground_settle.h"
#include "shell/shell.h"

namespace pelu::shell::gtk {

class WindowGround {
 public:
  WindowGround() = default;
  WindowGround(const WindowGround&) = delete;
  WindowGround& operator=(const WindowGround&) = delete;
  ~WindowGround();

  // Paints the ground of `window` (a toplevel) from now on.
  void attach(GtkWidget* window, bool transparent, std::optional<Color> colour);
  // Whether the window, about to be mapped, shows a picture of the screen
  // beneath it: a hidden see-through window on a screen without a
  // compositing manager. The picture is taken once the screen has settled
  // from the windows hidden before (GroundSettle::when_settled).
  bool wants_picture() const;
  // Takes the picture of the monitor the window will show on.
  void take_picture();

 private:
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data);

  GtkWidget* window_ = nullptr;
  bool transparent_ = false;
  std::optional<Color> colour_;
  cairo_surface_t* screen_ = nullptr;  // the captured monitor, or null
  int screen_x_ = 0, screen_y_ = 0;    // its place on the root window
};

}  // namespace pelu::shell::gtk
