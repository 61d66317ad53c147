// The life of a window kept hidden between uses that comes on the screen only
// once its page has drawn what it shows now (a window that shows_when_drawn):
// mapped concealed (seen at its corner pixel only, the pointer going
// through it), its page asked to report a frame drawn at the size shown,
// revealed whole at the report with its drawing as its ground on the display
// server, or after a bounded wait. Made and used by a desktop window on the
// main thread.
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
    // Gives the revealed window the focus (when it was asked while concealed).
    std::function<void()> focus;
  };

  KeptOverlay(std::string label, bool fullscreen, Hooks hooks);
  KeptOverlay(const KeptOverlay&) = delete;
  KeptOverlay& operator=(const KeptOverlay&) = delete;
  ~KeptOverlay();

  // The window and its page's view, once made.
  void attach(GtkWidget* window, WebKitWebView* view);
  // Called off the window's going (its destroy).
  void detach();

  bool concealed() const { return concealed_; }
  // Before the map: the window, realized, is shaped to its corner pixel and
  // the pointer goes through it.
  void conceal();
  // After the map: asks the page to report once it has drawn what it shows
  // now, and starts the wait's limit.
  void ask_drawn();
  // The focus was asked while concealed: the window takes it once revealed.
  void focus_on_reveal() { focus_on_reveal_ = true; }
  // A show called off (a hide or a destroy).
  void cancel();
  // The window, hidden, drops the ground set at the last reveal.
  void hidden();
  // A new document of the page, or its load finished: a concealed window's
  // request goes to it again.
  void page_loaded();
  // The page's report of request `request`, drawn at `width` x `height` CSS
  // pixels.
  void drawn(std::uint64_t request, double width, double height);

 private:
  void reveal();
  void send_draw_request();
  void stop_limit();
  void ground_on_drawing();
  bool at_shown_size(double width, double height) const;
  static void clear_server_ground(GdkWindow* gdk);
  static gboolean on_limit(gpointer data);

  std::string label_;
  bool fullscreen_ = false;
  Hooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool concealed_ = false;         // mapped unseen until its page reports drawing
  bool focus_on_reveal_ = false;   // the focus was asked while concealed
  std::uint64_t draw_request_ = 0;  // the last request sent to the page
  guint limit_ = 0;                // the wait's limit, while concealed
};

}  // namespace pelu::shell::gtk
