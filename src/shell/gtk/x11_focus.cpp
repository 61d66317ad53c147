/*
 * Moves the X input focus to a viewable toplevel, stamped with the server's current time so that
 * the request is not dropped as outdated.
 */
#include "shell/gtk/x11_focus.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace pelu::shell::gtk {

void take_input_focus(GtkWidget* window) {
  GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !gdk_window_is_viewable(gdk)) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  // The window can be unmapped after the check, and X then answers with an error.
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(gdk), RevertToParent,
                 gdk_x11_get_server_time(gdk));
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace pelu::shell::gtk
