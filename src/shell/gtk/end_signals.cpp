/*
 * Turns ending signals and a lost X display into callbacks. watch() registers a GLib source for
 * each signal not ignored, and on_signal() then runs from the main context; a lost display instead
 * ends the process inside Xlib's error handler, without returning to the loop.
 */
#include "shell/gtk/end_signals.h"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <utility>

namespace pelu::shell::gtk {

void EndSignals::watch(std::function<void()> on_signal) {
  unwatch();
  on_signal_ = std::move(on_signal);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    // A null new action only reads the current one.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sources_.push_back(g_unix_signal_add(signal, &EndSignals::on_signal, this));
  }
}

void EndSignals::unwatch() {
  for (guint source : sources_) g_source_remove(source);
  sources_.clear();
}

namespace {

// Set once, on the main thread, before the display can be found gone.
std::function<void()>& display_last_words() {
  static std::function<void()> words;
  return words;
}

int on_display_lost(Display*) {
  std::fprintf(stderr, "The display went away; ending.\n");
  if (auto& words = display_last_words()) words();
  // _exit() skips the stdio flush that exit() does, so buffered output is written here.
  std::fflush(nullptr);
  ::_exit(1);
}

}  // namespace

void end_when_display_lost(std::function<void()> last_words) {
  display_last_words() = std::move(last_words);
  XSetIOErrorHandler(&on_display_lost);
}

gboolean EndSignals::on_signal(gpointer data) {
  auto* self = static_cast<EndSignals*>(data);
  self->came_ = true;
  if (self->box_) gtk_dialog_response(self->box_, GTK_RESPONSE_CLOSE);
  if (self->on_signal_) self->on_signal_();
  // Keeps the source, so later signals still arrive and the ids unwatch() removes stay valid.
  return G_SOURCE_CONTINUE;
}

}  // namespace pelu::shell::gtk
