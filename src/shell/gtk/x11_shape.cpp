#include "shell/gtk/x11_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace pelu::shell::gtk {

void shape_to_corner(GtkWidget* window) {
  GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  XRectangle corner{0, 0, 1, 1};
  gdk_x11_display_error_trap_push(display);
  XShapeCombineRectangles(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(gdk), ShapeBounding, 0, 0,
                          &corner, 1, ShapeSet, YXBanded);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace pelu::shell::gtk
