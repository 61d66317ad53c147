/*
 * Sets or removes the bounding shape of a toplevel's X window by direct requests; both functions
 * go through reshape(), which does nothing without a realized X11 window.
 */
#include "shell/gtk/x11_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace pelu::shell::gtk {

namespace {

// Runs `change` on the display and X window of the realized toplevel.
template <class Change>
void reshape(GtkWidget* window, Change&& change) {
  GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  gdk_x11_display_error_trap_push(display);
  change(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(gdk));
  // Errors of the requests in between are swallowed, so a window already gone does not end the
  // program.
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

void shape_to_corner(GtkWidget* window) {
  reshape(window, [](Display* display, ::Window xid) {
    XRectangle corner{0, 0, 1, 1};
    XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, &corner, 1, ShapeSet, YXBanded);
  });
}

void shape_whole(GtkWidget* window) {
  reshape(window, [](Display* display, ::Window xid) {
    // A mask of None removes the bounding shape.
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
  });
}

}  // namespace pelu::shell::gtk
