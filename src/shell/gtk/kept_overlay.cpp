#include "shell/gtk/kept_overlay.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "shell/gtk/x11_shape.h"

namespace pelu::shell::gtk {
namespace {

// How long a window that shows when drawn waits, unseen, for its page's
// report: a few times the usual time (well under half a second). A page
// that has not drawn by then hangs, and is not shown.
constexpr guint kDrawnLimitMs = 3000;
// The wait of a page loaded anew for the show, until its load finishes.
constexpr guint kLoadLimitMs = 15000;

}  // namespace

KeptOverlay::KeptOverlay(std::string label, bool fullscreen, bool focus_on_map, Hooks hooks)
    : label_(std::move(label)), fullscreen_(fullscreen), focus_on_map_(focus_on_map), hooks_(std::move(hooks)) {}

KeptOverlay::~KeptOverlay() { detach(); }

void KeptOverlay::attach(GtkWidget* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  if (!fullscreen_) return;
  screen_ = gtk_widget_get_screen(window_);
  g_signal_connect(screen_, "size-changed", G_CALLBACK(&KeptOverlay::on_screen_changed), this);
  g_signal_connect(screen_, "monitors-changed", G_CALLBACK(&KeptOverlay::on_screen_changed), this);
  fit_to_screen();
}

void KeptOverlay::detach() {
  stop_limit();
  if (screen_) g_signal_handlers_disconnect_by_data(screen_, this);
  screen_ = nullptr;
  window_ = nullptr;
  view_ = nullptr;
}

// A hidden full-screen window takes the size of the monitor it will show
// on (else the toolkit maps it at its configured size, and its page lays
// out a first frame at that size before the window manager makes it full
// screen).
void KeptOverlay::fit_to_screen() {
  if (!window_ || !fullscreen_ || gtk_widget_get_visible(window_)) return;
  GdkDisplay* display = gtk_widget_get_display(window_);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  gtk_window_move(GTK_WINDOW(window_), area.x, area.y);
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, area.width), std::max(1, area.height));
}

void KeptOverlay::on_screen_changed(GdkScreen*, gpointer data) { static_cast<KeptOverlay*>(data)->fit_to_screen(); }

// The window is mapped, and its page drawn, but only its corner pixel is
// seen (a window seen nowhere gets no frames drawn once it is full screen)
// and the pointer goes through it.
void KeptOverlay::conceal() {
  if (!window_) return;
  fit_to_screen();
  // The keys stay where they are until the window is seen.
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
  gtk_widget_realize(window_);
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) clear_server_ground(gdk);
  const cairo_rectangle_int_t corner{0, 0, 1, 1};
  cairo_region_t* seen = cairo_region_create_rectangle(&corner);
  cairo_region_t* none = cairo_region_create();
  gtk_widget_shape_combine_region(window_, seen);
  gtk_widget_input_shape_combine_region(window_, none);
  // Before the map: the toolkit shapes a hidden window only once mapped.
  shape_to_corner(window_);
  cairo_region_destroy(seen);
  cairo_region_destroy(none);
  concealed_ = true;
}

void KeptOverlay::cancel() {
  concealed_ = false;
  focus_on_reveal_ = false;
  loading_anew_ = false;
  stop_limit();
}

void KeptOverlay::hidden() {
  // The picture of the last reveal is not kept while hidden.
  if (GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr) clear_server_ground(gdk);
}

// The window and its children (the web view's) drop the ground set at the
// last reveal.
void KeptOverlay::clear_server_ground(GdkWindow* gdk) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_pattern(gdk, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  GList* children = gdk_window_peek_children(gdk);
  for (GList* child = children; child; child = child->next) clear_server_ground(GDK_WINDOW(child->data));
}

// The window's drawing as it stands becomes its ground on the display
// server, which fills what the reveal uncovers at once, before the toolkit
// draws there (else the window manager's frame's ground, black, shows a
// moment; with a compositing manager too).
void KeptOverlay::ground_on_drawing() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return;
  const cairo_content_t content =
      gdk_visual_get_depth(gdk_window_get_visual(gdk)) == 32 ? CAIRO_CONTENT_COLOR_ALPHA : CAIRO_CONTENT_COLOR;
  cairo_surface_t* drawing =
      gdk_window_create_similar_surface(gdk, content, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  cairo_t* cr = cairo_create(drawing);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  gtk_widget_draw(window_, cr);
  cairo_destroy(cr);
  cairo_surface_flush(drawing);
  cairo_pattern_t* ground = cairo_pattern_create_for_surface(drawing);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_pattern(gdk, ground);
  G_GNUC_END_IGNORE_DEPRECATIONS
  cairo_pattern_destroy(ground);
  cairo_surface_destroy(drawing);
}

void KeptOverlay::reveal() {
  stop_limit();
  if (!concealed_ || !window_) return;
  concealed_ = false;
  ground_on_drawing();
  gtk_widget_shape_combine_region(window_, nullptr);
  shape_whole(window_);
  gtk_widget_input_shape_combine_region(window_, nullptr);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), focus_on_map_);
  if (focus_on_reveal_ && hooks_.focus) hooks_.focus();
  focus_on_reveal_ = false;
}

void KeptOverlay::ask_drawn() {
  ++draw_request_;
  if (page_gone_ && view_) {
    // Whatever held back the reload after the crash, the show makes the page
    // anew; the new document gets the request once loaded.
    std::fprintf(stderr, "[shell] %s: its page ended earlier; loaded anew\n", label_.c_str());
    page_gone_ = false;
    loading_anew_ = true;
    webkit_web_view_reload(view_);
    start_limit(kLoadLimitMs);
    return;
  }
  send_draw_request();
  start_limit(loading_anew_ ? kLoadLimitMs : kDrawnLimitMs);
}

void KeptOverlay::page_loaded(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_COMMITTED) page_gone_ = false;
  if (!concealed_) return;
  send_draw_request();
  if (event == WEBKIT_LOAD_FINISHED && loading_anew_) {
    loading_anew_ = false;
    start_limit(kDrawnLimitMs);
  }
}

void KeptOverlay::page_ended(bool reloaded) {
  if (reloaded) {
    // The page comes back by itself; a show waiting meanwhile waits for it.
    if (concealed_) {
      loading_anew_ = true;
      start_limit(kLoadLimitMs);
    }
    return;
  }
  page_gone_ = true;
  if (concealed_) ask_drawn();
}

void KeptOverlay::start_limit(guint ms) {
  stop_limit();
  limit_ = g_timeout_add(ms, &KeptOverlay::on_limit, this);
}

void KeptOverlay::send_draw_request() {
  if (hooks_.evaluate) {
    hooks_.evaluate(fmt::format(
        "window.__PELU__&&window.__PELU__._drawRequest&&window.__PELU__._drawRequest({})", draw_request_));
  }
}

void KeptOverlay::stop_limit() {
  if (limit_) g_source_remove(limit_);
  limit_ = 0;
}

// A frame of another size than the view's, or drawn before a full-screen
// window took its monitor's size, is not the one the window shows once
// seen: the page is asked again.
void KeptOverlay::drawn(std::uint64_t request, double width, double height) {
  if (!concealed_ || !window_ || request != draw_request_ || !gtk_widget_get_visible(window_)) return;
  if (!at_shown_size(width, height)) {
    ++draw_request_;
    send_draw_request();
    return;
  }
  reveal();
}

bool KeptOverlay::at_shown_size(double width, double height) const {
  GtkWidget* view = GTK_WIDGET(view_);
  const double zoom = webkit_web_view_get_zoom_level(view_);
  if (std::abs(width * zoom - gtk_widget_get_allocated_width(view)) > 1 ||
      std::abs(height * zoom - gtk_widget_get_allocated_height(view)) > 1) {
    return false;
  }
  if (!fullscreen_) return true;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
  if (!monitor) return true;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  return gtk_widget_get_allocated_width(window_) == area.width && gtk_widget_get_allocated_height(window_) == area.height;
}

gboolean KeptOverlay::on_limit(gpointer data) {
  auto* self = static_cast<KeptOverlay*>(data);
  self->limit_ = 0;
  std::fprintf(stderr, "[shell] %s: the page did not draw in time; not shown\n", self->label_.c_str());
  self->concealed_ = false;
  self->focus_on_reveal_ = false;
  self->loading_anew_ = false;
  if (self->window_) gtk_window_set_focus_on_map(GTK_WINDOW(self->window_), self->focus_on_map_);
  if (self->hooks_.not_drawn) self->hooks_.not_drawn();
  return G_SOURCE_REMOVE;
}

}  // namespace pelu::shell::gtk
