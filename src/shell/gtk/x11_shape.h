// Giving a toplevel's X window its shape at once, mapped or not. The toolkit
// applies the shape of a hidden window only once it maps it, after the
// display server has shown the whole window: a window mapped to be seen
// only at its corner would cover the screen for a moment, and every window
// beneath would draw itself again. And a shape the toolkit did not set
// itself, it does not take away. Main thread.
#pragma once

#include <gtk/gtk.h>

namespace pelu::shell::gtk {

// Shapes the realized toplevel `window` to its top left pixel.
void shape_to_corner(GtkWidget* window);
// Takes the shape away: the whole window is seen.
void shape_whole(GtkWidget* window);

}  // namespace pelu::shell::gtk
