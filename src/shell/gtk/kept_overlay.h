// The life of a window kept hidden between uses that comes on the screen only
// once its page has drawn what it shows now (a window that shows_when_drawn).
// Hidden, a full-screen one waits at its monitor's size, following screen
// changes, so that its page is laid out from its first frame at the size it
// shows. A show maps it concealed (seen at its corner pixel only, the pointer
// going through it, the keyboard focus left where it is), asks its page to
// report a frame drawn at the size shown, and reveals it whole at the report,
// its drawing set as its ground on the display server (which paints what the
// reveal uncovers at once), and only then gives it the focus. A page that has
// not drawn within a short bound is not shown: the window goes away and its
// owner tells the user. A page whose web process ended and was not loaded
// again is made anew at the next show. Made and used by a desktop window on
// the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>

namespace pelu::shell::gtk {

class KeptOverlay {
 public:
  struct Hooks {
    // Runs a script in the window's page.
    std::function<void(const std::string& script)> evaluate;
    // Gives the revealed window the focus (when it was asked before).
    std::function<void()> focus;
    // The page did not draw in time: the window is to go away unseen.
    std::function<void()> not_drawn;
  };

  // `focus_on_map`: the window's own setting, given back at the reveal.
  KeptOverlay(std::string label, bool fullscreen, bool focus_on_map, Hooks hooks);
  KeptOverlay(const KeptOverlay&) = delete;
  KeptOverlay& operator=(const KeptOverlay&) = delete;
  ~KeptOverlay();

  // The window and its page's view, once made; a full-screen window takes
  // its monitor's size from now on while hidden.
  void attach(GtkWidget* window, WebKitWebView* view);
  // Called at the window's going (its destroy).
  void detach();

  bool concealed() const { return concealed_; }
  // Before the map: the window, realized at the size it shows, is shaped to
  // its corner pixel, takes no pointer and no focus.
  void conceal();
  // After the map: asks the page to report once it has drawn what it shows
  // now (a page whose process ended is loaded anew first), and starts the
  // wait's limit.
  void ask_drawn();
  // The focus was asked: the window takes it once revealed.
  void focus_on_reveal() { focus_on_reveal_ = true; }
  // A show called off (a hide or a destroy).
  void cancel();
  // The window, hidden, drops the ground set at the last reveal.
  void hidden();
  // A new document of the page, or its load finished.
  void page_loaded(WebKitLoadEvent event);
  // The page's web process ended; `reloaded`: it is being loaded again.
  void page_ended(bool reloaded);
  // The page's report of request `request`, its frame laid out at `width` x
  // `height` CSS pixels.
  void drawn(std::uint64_t request, double width, double height);

 private:
  void reveal();
  void send_draw_request();
  void start_limit(guint ms);
  void stop_limit();
  void ground_on_drawing();
  void fit_to_screen();
  bool at_shown_size(double width, double height) const;
  static void clear_server_ground(GdkWindow* gdk);
  static gboolean on_limit(gpointer data);
  static void on_screen_changed(GdkScreen*, gpointer data);

  std::string label_;
  bool fullscreen_ = false;
  bool focus_on_map_ = false;
  Hooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkScreen* screen_ = nullptr;    // whose changes a hidden full-screen window follows
  bool concealed_ = false;         // mapped unseen until its page reports drawing
  bool focus_on_reveal_ = false;   // the focus was asked while concealed
  bool page_gone_ = false;         // its web process ended and nothing loads it again
  bool loading_anew_ = false;      // loaded again for this show, not finished yet
  std::uint64_t draw_request_ = 0;  // the last request sent to the page
  guint limit_ = 0;                // the wait's limit, while concealed
};

}  // namespace pelu::shell::gtk
