/*
 * Paints a window's ground in its "draw" handler, before the web view draws over it. attach()
 * stores the choice and connects on_draw(), which uses the stored colour, clear pixels or the
 * picture from take_picture(). The picture has to be taken while the window is still hidden, or it
 * would show the window itself.
 */
#include "shell/gtk/window_ground.h"

namespace pelu::shell::gtk {

WindowGround::~WindowGround() {
  if (screen_) cairo_surface_destroy(screen_);
}

void WindowGround::attach(GtkWidget* window, bool transparent, std::optional<Color> colour) {
  window_ = window;
  transparent_ = transparent;
  colour_ = colour;
  if (!transparent_ && !colour_) return;  // the theme's ground
  gtk_widget_set_app_paintable(window_, TRUE);
  // The handler gets a bare pointer, so this object must stay alive for as long as the window can
  // draw.
  g_signal_connect(window_, "draw", G_CALLBACK(&WindowGround::on_draw), this);
}

bool WindowGround::wants_picture() const {
  return transparent_ && window_ && !gtk_widget_get_visible(window_) &&
         !gdk_screen_is_composited(gtk_widget_get_screen(window_));
}

void WindowGround::take_picture() {
  if (screen_) {
    cairo_surface_destroy(screen_);
    screen_ = nullptr;
  }
  if (!window_) return;
  // The monitor lookup needs a GdkWindow, which a window not yet shown has only once it is
  // realized.
  gtk_widget_realize(window_);
  GdkScreen* screen = gtk_widget_get_screen(window_);
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window_));
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  GdkWindow* root = gdk_screen_get_root_window(screen);
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height);
  if (!picture) return;
  screen_ = gdk_cairo_surface_create_from_pixbuf(picture, gdk_window_get_scale_factor(root), nullptr);
  g_object_unref(picture);
  screen_x_ = area.x;
  screen_y_ = area.y;
}

gboolean WindowGround::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<WindowGround*>(data);
  // A see-through window without a compositing manager and without its
  // picture yet paints no ground: clear pixels would come out black.
  if (self->transparent_ && !self->screen_ && !gdk_screen_is_composited(gtk_widget_get_screen(widget))) return FALSE;
  cairo_save(cr);
  // SOURCE replaces the pixels, alpha included; with the default operator, painting clear pixels
  // would change nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (self->transparent_ && self->screen_ && !gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_origin(gdk, &x, &y);
    // Shifts the picture so that it lines up with the screen: with the monitor at 1920 and the
    // window at 2000, the offset is -80.
    cairo_set_source_surface(cr, self->screen_, self->screen_x_ - x, self->screen_y_ - y);
  } else if (self->transparent_) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  } else {
    // Without transparency attach() connects this handler only if there is a colour.
    const Color& c = *self->colour_;
    cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
  }
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the page draws on top
}

}  // namespace pelu::shell::gtk
