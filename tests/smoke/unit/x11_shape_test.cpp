// The corner shape of a window mapped unseen, on an Xvfb of its own: the
// display server has it before the map, also for a window shown whole and
// hidden before (a kept overlay between two uses), and loses it when the
// window is revealed.
#include "shell/gtk/x11_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "gtk_on_xvfb.h"

namespace pelu::shell::gtk {
namespace {

class CornerShape : public testing::GtkOnXvfb {
 protected:
  // The bounding shape's extent on the display server: "WxH", or "whole"
  // for a window without a shape of its own.
  static std::string server_shape(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    XSync(display, False);
    int shaped = 0, clip = 0, x = 0, y = 0, cx = 0, cy = 0;
    unsigned width = 0, height = 0, cw = 0, ch = 0;
    XShapeQueryExtents(display, GDK_WINDOW_XID(gdk), &shaped, &x, &y, &width, &height, &clip, &cx, &cy, &cw,
                       &ch);
    if (!shaped) return "whole";
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
  }
  static void conceal(GtkWidget* window) {
    const cairo_rectangle_int_t corner{0, 0, 1, 1};
    cairo_region_t* seen = cairo_region_create_rectangle(&corner);
    gtk_widget_shape_combine_region(window, seen);
    cairo_region_destroy(seen);
    shape_to_corner(window);
  }
};

TEST_F(CornerShape, TheServerHasItBeforeTheMapAfterAWholeShowing) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  gtk_widget_realize(window);

  // The first showing, and a later one after the window was seen whole.
  for (int showing = 0; showing < 2; ++showing) {
    SCOPED_TRACE(showing);
    conceal(window);
    EXPECT_EQ(server_shape(window), "1x1+0+0") << "hidden, before the map";
    gtk_widget_show(window);
    ASSERT_TRUE(spin_until([&] {
      return gtk_widget_get_mapped(window) && gdk_window_is_viewable(gtk_widget_get_window(window));
    }));
    EXPECT_EQ(server_shape(window), "1x1+0+0") << "mapped";
    gtk_widget_shape_combine_region(window, nullptr);
    shape_whole(window);
    EXPECT_EQ(server_shape(window), "whole") << "revealed";
    gtk_widget_hide(window);
    ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_mapped(window); }));
  }
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace pelu::shell::gtk
