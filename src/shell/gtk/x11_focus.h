// Giving a shown toplevel the keyboard focus on X11 directly. A window the
// program maps again (kept, not made anew) is not always given the focus by
// the window manager, which may have passed it to another window when the
// program's own went away; where the user asked for the window, it takes the
// keys itself. Main thread; nothing for a window that is not on the screen.
#pragma once

#include <gtk/gtk.h>

namespace pelu::shell::gtk {

void take_input_focus(GtkWidget* window);

}  // namespace pelu::shell::gtk
