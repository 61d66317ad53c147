#include "shell/gtk/ground_settle.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <gdk/gdkx.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

namespace pelu::shell::gtk {
namespace {

using std::chrono::milliseconds;

constexpr guint kWatchLifetimeMs = 3000;  // after the last hide, when no picture follows
const SettleRule kRule{};

bool composited(GtkWidget* widget) {
  return gdk_screen_is_composited(gtk_widget_get_screen(widget));
}

Display* shell_display_of(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  return GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// Whether the X window is on the screen; a window that is gone is not.
bool viewable(GdkDisplay* display, Display* xdisplay, Window window) {
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes;
  const bool found = XGetWindowAttributes(xdisplay, window, &attributes) != 0;
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  return found && !failed && attributes.map_state == IsViewable;
}

// The ancestor of `window` whose parent is the root window, or 0.
Window top_ancestor(GdkDisplay* display, Display* xdisplay, Window window) {
  gdk_x11_display_error_trap_push(display);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  for (int depth = 0; window && depth < 64; ++depth) {
    if (!XQueryTree(xdisplay, window, &root, &parent, &children, &count)) {
      window = 0;
      break;
    }
    if (children) XFree(children);
    children = nullptr;
    if (parent == root) break;
    window = parent;
  }
  return gdk_x11_display_error_trap_pop(display) != 0 ? 0 : window;
}

// The place of a child of the root window, cut to the root window.
std::optional<SettleRect> place_of(GdkDisplay* display, Display* xdisplay, Window window) {
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes;
  const bool found = XGetWindowAttributes(xdisplay, window, &attributes) != 0;
  XWindowAttributes root;
  const bool root_found = found && XGetWindowAttributes(xdisplay, attributes.root, &root) != 0;
  if (gdk_x11_display_error_trap_pop(display) != 0 || !root_found) return std::nullopt;
  const int left = std::max(0, attributes.x), top = std::max(0, attributes.y);
  const int right = std::min(root.width, attributes.x + attributes.width + 2 * attributes.border_width);
  const int bottom = std::min(root.height, attributes.y + attributes.height + 2 * attributes.border_width);
  if (left >= right || top >= bottom) return std::nullopt;
  return SettleRect{left, top, right - left, bottom - top};
}

// The display as the settle rule sees it: the hidden windows asked of the
// shell's own connection, the drawing read from the watch's.
class XSettleWatch : public SettleWatch {
 public:
  XSettleWatch(GdkDisplay* display, Display* watch, int damage_event_base, const std::vector<Window>& windows)
      : display_(display),
        xdisplay_(gdk_x11_display_get_xdisplay(display)),
        watch_(watch),
        damage_event_(damage_event_base + XDamageNotify),
        windows_(windows) {}

  bool windows_gone() override {
    return std::none_of(windows_.begin(), windows_.end(),
                        [&](Window window) { return viewable(display_, xdisplay_, window); });
  }

  std::vector<SettleRect> next_damage(milliseconds timeout) override {
    std::vector<SettleRect> drawn;
    if (!watch_) {
      poll(nullptr, 0, int(timeout.count()));
      return drawn;
    }
    read(drawn);
    if (drawn.empty()) {
      pollfd ready{ConnectionNumber(watch_), POLLIN, 0};
      if (poll(&ready, 1, int(timeout.count())) > 0) read(drawn);
    }
    return drawn;
  }

 private:
  void read(std::vector<SettleRect>& drawn) {
    while (XPending(watch_) > 0) {
      XEvent event;
      XNextEvent(watch_, &event);
      if (event.type != damage_event_) continue;
      const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
      drawn.push_back({damage.area.x, damage.area.y, damage.area.width, damage.area.height});
    }
  }

  GdkDisplay* display_;
  Display* xdisplay_;
  Display* watch_;
  int damage_event_;
  std::vector<Window> windows_;
};

}  // namespace

GroundSettle::~GroundSettle() {
  stop_watch();
}

void GroundSettle::before_hide(GtkWidget* window) {
  if (!window || !gtk_widget_get_mapped(window) || composited(window)) return;
  GdkWindow* gdk = gtk_widget_get_window(window);
  Display* xdisplay = shell_display_of(window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !xdisplay) return;
  // What the window drew so far reaches the screen before the watch starts,
  // so that only drawing after the hide counts as the screen's repaint.
  XSync(xdisplay, False);
  if (!watch_ && !start_watch(xdisplay)) return;
  GdkDisplay* display = gtk_widget_get_display(window);
  Hidden hidden;
  hidden.client = gdk_x11_window_get_xid(gdk);
  hidden.frame = top_ancestor(display, xdisplay, hidden.client);
  if (!hidden.frame) hidden.frame = hidden.client;
  if (auto place = place_of(display, xdisplay, hidden.frame)) hidden.place = *place;
  hidden_.push_back(hidden);
  if (expiry_) g_source_remove(expiry_);
  expiry_ = g_timeout_add(kWatchLifetimeMs, &GroundSettle::on_expired, this);
}

void GroundSettle::after_show(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (hidden_.empty() || !gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  const Window client = gdk_x11_window_get_xid(gdk);
  std::erase_if(hidden_, [&](const Hidden& hidden) { return hidden.client == client; });
}

void GroundSettle::before_picture(GtkWidget* window) {
  if (hidden_.empty()) return;
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) {
    stop_watch();
    return;
  }
  gdk_display_flush(display);  // the hides themselves
  std::vector<Window> windows;
  std::vector<SettleRect> exposed;
  for (const auto& hidden : hidden_) {
    windows.push_back(hidden.client);
    if (hidden.frame != hidden.client) windows.push_back(hidden.frame);
    exposed.push_back(hidden.place);
  }
  // Without the DAMAGE extension nothing tells of the repaint: the quiet time
  // after the windows went is all the wait.
  if (!damage_) exposed.clear();
  XSettleWatch watch(display, damage_ ? watch_ : nullptr, damage_event_base_, windows);
  const auto start = std::chrono::steady_clock::now();
  if (wait_for_settled_screen(watch, exposed, kRule, [] { return std::chrono::steady_clock::now(); }) ==
      SettleEnd::TimedOut) {
    const auto waited = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    std::fprintf(stderr, "[window] the screen had not settled after %lld ms; its picture is taken as it is\n",
                 static_cast<long long>(waited.count()));
  }
  stop_watch();
}

bool GroundSettle::start_watch(Display* shell_display) {
  watch_ = XOpenDisplay(DisplayString(shell_display));
  if (!watch_) {
    std::fprintf(stderr, "[window] no display connection to watch the screen settle\n");
    return false;
  }
  int error_base = 0;
  if (XDamageQueryExtension(watch_, &damage_event_base_, &error_base)) {
    damage_ = XDamageCreate(watch_, DefaultRootWindow(watch_), XDamageReportRawRectangles);
  }
  // Creating the damage object reports the whole root window as drawn;
  // only what is drawn from now on counts.
  XSync(watch_, False);
  while (XPending(watch_) > 0) {
    XEvent event;
    XNextEvent(watch_, &event);
  }
  return true;
}

void GroundSettle::stop_watch() {
  hidden_.clear();
  if (expiry_) g_source_remove(expiry_);
  expiry_ = 0;
  if (!watch_) return;
  if (damage_) XDamageDestroy(watch_, damage_);
  damage_ = 0;
  XCloseDisplay(watch_);
  watch_ = nullptr;
}

gboolean GroundSettle::on_expired(gpointer data) {
  auto* self = static_cast<GroundSettle*>(data);
  self->expiry_ = 0;
  self->stop_watch();
  return G_SOURCE_REMOVE;
}

}  // namespace pelu::shell::gtk
