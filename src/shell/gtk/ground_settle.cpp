#include "shell/gtk/ground_settle.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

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

// Whether every one of the X windows is off the screen, asked of the shell's
// own connection.
bool all_gone(GdkDisplay* display, const std::vector<Window>& windows) {
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  return std::none_of(windows.begin(), windows.end(),
                      [&](Window window) { return viewable(display, xdisplay, window); });
}

}  // namespace

// A wait under way: the rule's steps, what it asks the display about, the
// event-loop sources that drive it and the pictures waiting for its end.
struct GroundSettle::Wait {
  SettleWait rule;
  GdkDisplay* display = nullptr;
  std::vector<Window> windows;
  std::chrono::steady_clock::time_point start;
  std::vector<std::function<void()>> ready;
  guint timer = 0;
  guint drawn = 0;

  void remove_sources() {
    if (timer) g_source_remove(timer);
    if (drawn) g_source_remove(drawn);
    timer = drawn = 0;
  }
};

GroundSettle::GroundSettle() = default;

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

void GroundSettle::when_settled(GdkDisplay* display, std::function<void()> ready) {
  if (wait_) {
    wait_->ready.push_back(std::move(ready));
    return;
  }
  if (hidden_.empty() || !display || !GDK_IS_X11_DISPLAY(display)) {
    stop_watch();
    ready();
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
  if (expiry_) g_source_remove(expiry_);
  expiry_ = 0;
  const auto start = std::chrono::steady_clock::now();
  wait_.reset(new Wait{SettleWait(exposed, kRule, start), display, std::move(windows), start, {}, 0, 0});
  wait_->ready.push_back(std::move(ready));
  if (damage_) {
    wait_->drawn = g_unix_fd_add(ConnectionNumber(watch_), G_IO_IN, &GroundSettle::on_drawn, this);
  }
  look();
}

void GroundSettle::look() {
  const auto now = std::chrono::steady_clock::now();
  const bool asks = wait_->rule.asks_windows();
  const auto next = wait_->rule.look(now, asks && all_gone(wait_->display, wait_->windows));
  if (const auto* end = std::get_if<SettleEnd>(&next)) {
    end_wait(*end);
    return;
  }
  wait_->timer = g_timeout_add(guint(std::get<milliseconds>(next).count()), &GroundSettle::on_timer, this);
}

void GroundSettle::end_wait(SettleEnd end) {
  auto wait = std::move(wait_);
  wait->remove_sources();
  if (end == SettleEnd::TimedOut) {
    const auto waited = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - wait->start);
    std::fprintf(stderr, "[window] the screen had not settled after %lld ms; its picture is taken as it is\n",
                 static_cast<long long>(waited.count()));
  }
  stop_watch();
  for (auto& ready : wait->ready) ready();
}

std::vector<SettleRect> GroundSettle::read_damage() {
  std::vector<SettleRect> drawn;
  if (!watch_) return drawn;
  while (XPending(watch_) > 0) {
    XEvent event;
    XNextEvent(watch_, &event);
    if (!damage_ || event.type != damage_event_base_ + XDamageNotify) continue;
    const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
    drawn.push_back({damage.area.x, damage.area.y, damage.area.width, damage.area.height});
  }
  return drawn;
}

gboolean GroundSettle::on_timer(gpointer data) {
  auto* self = static_cast<GroundSettle*>(data);
  self->wait_->timer = 0;
  self->wait_->rule.drawn(self->read_damage(), std::chrono::steady_clock::now());
  self->look();
  return G_SOURCE_REMOVE;
}

gboolean GroundSettle::on_drawn(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<GroundSettle*>(data);
  const auto drawn = self->read_damage();
  if (drawn.empty()) return G_SOURCE_CONTINUE;
  self->wait_->rule.drawn(drawn, std::chrono::steady_clock::now());
  if (self->wait_->timer) g_source_remove(self->wait_->timer);
  self->wait_->timer = 0;
  self->look();
  // The wait may have ended, and removed this source with it.
  return self->wait_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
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
  if (wait_) {
    wait_->remove_sources();
    wait_.reset();
  }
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
  if (!self->wait_) self->stop_watch();
  return G_SOURCE_REMOVE;
}

}  // namespace pelu::shell::gtk
