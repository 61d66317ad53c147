// The signals that end the program: SIGTERM (what a logout or a shutdown
// sends, waiting for nobody), SIGINT and SIGHUP (a terminal's end). Each one
// ends the run the way Quit does, through the loop, so the exit handlers
// run; and from the first one on nothing waits for an answer: the box the
// end shows (DesktopApp's notice) closes when a signal comes while it is
// open, and is not shown once one came, the one that began the end among
// them. GLib turns each signal into an event of the main context, seen by
// whichever loop runs it (a box's own loop too); nothing runs in the signal
// handler itself. A signal ignored at start (nohup) stays ignored.
//
// Main thread only. Owned by the desktop shell's application.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

namespace pelu::shell::gtk {

class EndSignals {
 public:
  EndSignals() = default;
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;
  ~EndSignals() { unwatch(); }

  // From here on each of the signals runs `on_signal` on the main context.
  void watch(std::function<void()> on_signal);
  // The signals are no longer watched; later ones are absorbed by GLib's
  // handler until the process ends.
  void unwatch();
  // A signal came (it was seen on the main context) since watch().
  bool came() const { return came_; }
  // While set, a signal answers `box` with GTK_RESPONSE_CLOSE; nullptr to
  // let go of it.
  void close_on_signal(GtkDialog* box) { box_ = box; }

 private:
  static gboolean on_signal(gpointer data);
  std::vector<guint> sources_;
  std::function<void()> on_signal_;
  bool came_ = false;
  GtkDialog* box_ = nullptr;
};

// The end that sends no signal: the display goes away (its server ends with
// the session, or drops the program's connection). GDK would end the process
// at once; from this call on `last_words` runs first, on the thread that
// found the connection gone, and the process then ends with code 1. Nothing
// of the display (windows, boxes, the loop's sources of it) can be used in
// it. Call after GTK opened the display.
void end_when_display_lost(std::function<void()> last_words);

}  // namespace pelu::shell::gtk
