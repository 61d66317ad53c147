/*
 * Carries out clipboard, link, dialog, autostart and global shortcut requests with GTK, desktop
 * entry files and X11 key grabs. Requests that touch the display move to the main thread through
 * MainLoop: most wait there for their result, while message and confirm boxes answer later through
 * a callback. Autostart only works on files and needs no loop. The factories at the end hand out
 * the classes behind their interfaces; those given a MainLoop keep a reference to it, so the loop
 * must outlive them.
 */
#include "shell/gtk/plugins.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
// Xlib names a type "Status"; ours is pelu::Status.
#undef Status

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <map>
#include <vector>

#include "platform/linux/xdg_entries.h"
#include "shell/gtk/desktop_entry.h"
#include "shell/gtk/web_policy.h"

namespace pelu::shell::gtk {
namespace {

constexpr const char* kEmptyClipboard =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
// Also the starting value of several results below: a job that never runs leaves it in place, so
// the caller learns that nothing was done.
const Err<std::string> kLoopStopped{"the event loop has stopped"};

// A value filled in later on the main loop; waited for from another thread.
template <class T>
struct Pending {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  void set(T v) {
    {
      // The lock is let go before the notify, so the woken reader does not at once block on it
      // again.
      std::lock_guard lock(mutex);
      value = std::move(v);
    }
    ready.notify_all();
  }
  // Waits until set or the loop stopped.
  std::optional<T> wait(const MainLoop& loop) {
    // MainLoop::stop() does not signal this condition, so the wait wakes every 200 ms to look at
    // stopped(). A value already set is returned even when the loop has stopped since.
    std::unique_lock lock(mutex);
    while (!value && !loop.stopped()) ready.wait_for(lock, std::chrono::milliseconds(200));
    return value;
  }
};

// ---------------------------------------------------------------------------

class GtkClipboardPlugin : public Clipboard {
 public:
  explicit GtkClipboardPlugin(MainLoop& loop) : loop_(loop) {}

  Result<std::string> read_text() override {
    // On the main thread a wait on Pending would block the very loop that has to deliver the
    // answer, so GTK's own waiting call is used there.
    if (loop_.on_main_thread()) {
      // Spins a nested loop until the owner of the selection answers.
      gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      return take(text);
    }
    // Two levels of optional keep two outcomes apart: the outer one is empty when the loop stopped
    // before an answer, the inner one when the clipboard answered without text. Sharing the object
    // keeps it alive for an answer that comes after the reader gave up.
    auto pending = std::make_shared<Pending<std::optional<std::string>>>();
    bool posted = loop_.post([pending] {
      // GTK's callback carries one plain pointer, so a shared_ptr on the heap travels through it;
      // the callback deletes that holder after setting the value.
      auto* holder = new std::shared_ptr<Pending<std::optional<std::string>>>(pending);
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            auto* holder = static_cast<std::shared_ptr<Pending<std::optional<std::string>>>*>(data);
            (*holder)->set(text ? std::optional<std::string>(text) : std::nullopt);
            delete holder;
          },
          holder);
    });
    if (!posted) return kLoopStopped;
    auto value = pending->wait(loop_);
    if (!value) return kLoopStopped;
    if (!*value) return Err{kEmptyClipboard};
    return std::move(**value);
  }

  Status write_text(const std::string& text) override {
    bool ran = loop_.run_on_main([&] {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      // The length is passed in bytes, so GTK does not look for a terminating zero.
      gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
      // Asks for the text to be handed to a clipboard manager, as X11 otherwise loses a selection
      // when the program owning it ends.
      gtk_clipboard_store(clipboard);
    });
    if (!ran) return kLoopStopped;
    return {};
  }

 private:
  // Takes over the string GTK allocated: it is copied and then freed with g_free. Null means there
  // was no text.
  static Result<std::string> take(gchar* text) {
    if (!text) return Err{kEmptyClipboard};
    std::string copy(text);
    g_free(text);
    return copy;
  }
  MainLoop& loop_;
};

// ---------------------------------------------------------------------------

class DesktopOpener : public Opener {
 public:
  explicit DesktopOpener(MainLoop& loop) : loop_(loop) {}
  Status open_url(const std::string& url) override {
    // Refused before anything is queued, so a link that openable_uri rejects never reaches the
    // desktop's default handler.
    if (!openable_uri(url)) return Err{fmt::format("not allowed to open this link: only web, e-mail and telephone links open")};
    Status status = kLoopStopped;
    loop_.run_on_main([&] {
      GError* error = nullptr;
      if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        status = {};
      } else {
        status = Err{fmt::format("failed to open {}: {}", url, error ? error->message : "unknown error")};
        if (error) g_error_free(error);
      }
    });
    return status;
  }

 private:
  MainLoop& loop_;
};

// ---------------------------------------------------------------------------

// The boxes are shown without a loop of their own: a quit or a signal ends
// the program while one is open, and the exit runs as always.
class MessageDialogs : public Dialogs {
 public:
  MessageDialogs(MainLoop& loop, EndSignals& signals) : loop_(loop), signals_(signals) {}
  void message(const std::string& title, const std::string& text, std::function<void(Status)> done) override {
    // Any way of closing the box counts as success, so the response is dropped. If the box cannot
    // be queued, `done` runs at once on the calling thread instead of on the main loop.
    if (!show(GTK_MESSAGE_INFO, GTK_BUTTONS_OK, title, text, [done](int) { done(Status{}); }))
      done(kLoopStopped);
  }
  void confirm(const std::string& title, const std::string& text,
               std::function<void(Result<bool>)> done) override {
    // Only the OK button gives true. Cancel, Escape and the window's close button come with other
    // response ids and all give false.
    auto answered = [done](int response) { done(response == GTK_RESPONSE_OK); };
    if (!show(GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, title, text, std::move(answered)))
      done(kLoopStopped);
  }
  // A loop of its own. A signal that ends the program closes it, and once
  // one came it is not shown: the session's end must not wait for an answer.
  // It closes by itself once `still_true` answers false (asked every second).
  Status notice(const std::string& title, const std::string& text, std::function<bool()> still_true) override {
    // The checks run before any widget is made. A notice whose reason has already passed returns
    // success without being shown, while a signal that has already come is an error.
    if (!loop_.on_main_thread()) return Err{"a notice is shown from the main thread"};
    if (!gdk_display_get_default()) return Err{"no display"};
    if (signals_.came()) return Err{"the program ends by a signal"};
    if (still_true && !still_true()) return {};
    // The text goes in through "%s", so a percent sign in it is shown as it is and not read as a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Lives on this stack frame and is lent to the timer by address. That holds because
    // gtk_dialog_run blocks here and the timer is removed before the function returns.
    struct Check {
      GtkDialog* dialog;
      std::function<bool()> still_true;
    } check{GTK_DIALOG(dialog), std::move(still_true)};
    // GLib source ids are never 0, so 0 stands for no timer and the removal below is skipped.
    guint timer = 0;
    if (check.still_true) {
      timer = g_timeout_add_seconds(
          1,
          [](gpointer data) -> gboolean {
            auto* check = static_cast<Check*>(data);
            if (check->still_true()) return G_SOURCE_CONTINUE;
            // Ends gtk_dialog_run from inside its nested loop, as if the box had been answered.
            gtk_dialog_response(check->dialog, GTK_RESPONSE_CLOSE);
            return G_SOURCE_CONTINUE;  // removed when the box closes
          },
          &check);
    }
    // Set before the box runs and taken back before it is destroyed, so that a signal coming later
    // is not pointed at a dead widget.
    signals_.close_on_signal(GTK_DIALOG(dialog));
    gtk_dialog_run(GTK_DIALOG(dialog));
    signals_.close_on_signal(nullptr);
    if (timer) g_source_remove(timer);
    // Destroying only queues the work on the display; the pending events are handled next, so the
    // box leaves the screen even if no main loop runs after this.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    // A signal may be what closed the box, so it is asked again: the caller gets an error then,
    // and success only when the box ended otherwise.
    if (signals_.came()) return Err{"the program ends by a signal"};
    return {};
  }

 private:
  using Answered = std::function<void(int response)>;

  // Opens the box on the main loop; `answered` runs there once the user
  // closes it. False when the loop has stopped.
  bool show(GtkMessageType type, GtkButtonsType buttons, const std::string& title, const std::string& text,
            Answered answered) {
    // Everything is captured by value, because a posted job runs after show() has returned and its
    // reference parameters may be gone.
    auto open = [type, buttons, title, text, answered = std::move(answered)] {
      GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
      // Enter answers OK, as in any desktop dialog, and Escape closes the box
      // (Cancel); OK holds the focus, since Enter presses the focused button.
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)) {
        gtk_widget_grab_focus(ok);
      }
      // The connection owns the heap copy of `answered`; GLib calls the deleter when the handler
      // goes, which happens at the latest with the dialog.
      g_signal_connect_data(
          dialog, "response", G_CALLBACK(&MessageDialogs::on_response), new Answered(answered),
          [](gpointer data, GClosure*) { delete static_cast<Answered*>(data); }, GConnectFlags(0));
      gtk_window_present(GTK_WINDOW(dialog));
    };
    if (loop_.on_main_thread()) {
      open();
      return true;
    }
    return loop_.post(std::move(open));
  }

  // Any answer ends the box: a button, Escape or the window's close button.
  static void on_response(GtkDialog* dialog, gint response, gpointer data) {
    Answered answered = *static_cast<Answered*>(data);  // the box's end frees `data`
    // The box goes before the answer runs, so the callback may open another box without this one
    // still standing.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    answered(response);
  }

  MainLoop& loop_;
  EndSignals& signals_;
};

// ---------------------------------------------------------------------------

class XdgAutostart : public Autostart {
 public:
  XdgAutostart(std::string identifier, std::string name, std::filesystem::path executable, std::vector<std::string> args)
      : identifier_(std::move(identifier)), name_(std::move(name)), executable_(std::move(executable)),
        args_(std::move(args)) {}
  Status enable() override {
    auto file = entry_file();
    if (!file.ok()) return Err{file.take_error()};
    return write_autostart_entry({*file, name_, executable_, args_});
  }
  Status disable() override {
    auto file = entry_file();
    if (!file.ok()) return Err{file.take_error()};
    return remove_autostart_entry(*file);
  }
  Result<bool> is_enabled() override {
    auto file = entry_file();
    if (!file.ok()) return Err{file.take_error()};
    return autostart_entry_enabled(*file);
  }

 private:
  // The path is worked out at each call, so the object can be made without a configuration folder
  // and the error comes from the request. With the folder /home/u/.config and the identifier
  // "demo" it is /home/u/.config/autostart/demo.desktop.
  Result<std::filesystem::path> entry_file() const {
    auto config = platform::linux_desktop::xdg_config_home();
    if (!config) return Err{"no configuration folder: neither XDG_CONFIG_HOME nor HOME is set"};
    return *config / "autostart" / (identifier_ + ".desktop");
  }
  std::string identifier_, name_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

// ---------------------------------------------------------------------------

class XGrabShortcuts : public GlobalShortcuts {
 public:
  using Handler = std::function<void(const Accelerator&, ShortcutState)>;

  explicit XGrabShortcuts(MainLoop& loop) : loop_(loop) {
    display_ = gdk_display_get_default();
    // On a display other than X11, such as Wayland, xdisplay_ stays null; grab() then answers with
    // an error and no filter is installed.
    if (display_ && GDK_IS_X11_DISPLAY(display_)) {
      xdisplay_ = gdk_x11_display_get_xdisplay(display_);
      root_ = DefaultRootWindow(xdisplay_);
      // With detectable auto-repeat a held key sends repeated presses and one release at its real
      // end. A handler may thus see Pressed several times before Released.
      XkbSetDetectableAutoRepeat(xdisplay_, True, nullptr);
      // A filter on no particular window sees the X events before GDK translates them; the grabbed
      // keys are reported on the root window.
      gdk_window_add_filter(nullptr, &XGrabShortcuts::filter, this);
    }
  }
  ~XGrabShortcuts() override {
    // The filter holds a plain `this`, so it must be gone before the object is.
    if (xdisplay_) gdk_window_remove_filter(nullptr, &XGrabShortcuts::filter, this);
  }

  Status register_shortcut(const Accelerator& accelerator, Handler handler) override {
    Status status = kLoopStopped;
    loop_.run_on_main([&] { status = grab(accelerator, std::move(handler)); });
    return status;
  }
  Status unregister(const Accelerator& accelerator) override {
    Status status = kLoopStopped;
    loop_.run_on_main([&] {
      // An accelerator that is not registered is no error: nothing is released and the call
      // succeeds.
      auto found = grabs_.find(accelerator);
      if (found != grabs_.end()) {
        ungrab(found->second);
        grabs_.erase(found);
      }
      status = {};
    });
    return status;
  }
  Status unregister_all() override {
    Status status = kLoopStopped;
    loop_.run_on_main([&] {
      for (auto& [accelerator, grab] : grabs_) ungrab(grab);
      grabs_.clear();
      status = {};
    });
    return status;
  }
  bool is_registered(const Accelerator& accelerator) override {
    bool registered = false;
    // If the loop has stopped the job does not run and the answer stays false.
    loop_.run_on_main([&] { registered = grabs_.count(accelerator) > 0; });
    return registered;
  }

 private:
  struct Grab {
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    Handler handler;
  };

  // Lock modifiers that must not change the meaning of a shortcut.
  static constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  // The modifiers a shortcut can ask for; the filter drops all other state bits before comparing.
  // Ctrl+Shift with Num Lock on arrives as 4 + 1 + 16 = 21 and is compared as 5.
  static constexpr unsigned kRelevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

  static unsigned x_modifiers(std::uint32_t modifiers) {
    unsigned mask = 0;
    if (modifiers & Accelerator::kShift) mask |= ShiftMask;
    if (modifiers & Accelerator::kControl) mask |= ControlMask;
    if (modifiers & Accelerator::kAlt) mask |= Mod1Mask;
    if (modifiers & Accelerator::kSuper) mask |= Mod4Mask;
    return mask;
  }

  // Runs on the main thread. The key goes from its name to a keysym and then to a keycode of the
  // current keyboard layout, and a failure at any of these steps ends as keycode 0.
  Status grab(const Accelerator& accelerator, Handler handler) {
    if (!xdisplay_) return Err{"global shortcuts need an X11 display"};
    // Checked here because X lets a client grab its own key again without an error, so the server
    // would not report this duplicate.
    if (grabs_.count(accelerator)) return Err{fmt::format("HotKey already registered: {}", accelerator_text(accelerator))};
    std::string name = keysym_name_for(accelerator.key);
    KeySym keysym = name.empty() ? NoSymbol : XStringToKeysym(name.c_str());
    KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(xdisplay_, keysym);
    if (keycode == 0) return Err{fmt::format("Unable to register accelerator: no key for {}", accelerator.key)};
    Grab entry{keycode, x_modifiers(accelerator.modifiers), std::move(handler)};
    // X reports a refused grab as an asynchronous error, which GDK would otherwise treat as fatal;
    // the trap collects it for the pop below.
    gdk_x11_display_error_trap_push(display_);
    // X compares modifiers exactly, so each lock state needs its own grab. Ctrl alone has mask 4
    // and is grabbed as 4, 6, 20 and 22.
    for (unsigned variant : kLockVariants) {
      XGrabKey(xdisplay_, keycode, entry.modifiers | variant, root_, False, GrabModeAsync, GrabModeAsync);
    }
    // Pops with an XSync: a grab held by another client comes back as BadAccess.
    int error = gdk_x11_display_error_trap_pop(display_);
    if (error != 0) {
      // Some of the four variants may have been granted before one was refused, so all are
      // released; ungrabbing one that is not held has no effect.
      ungrab(entry);
      if (error == BadAccess) return Err{fmt::format("HotKey already registered: {}", accelerator_text(accelerator))};
      char text[256] = {0};
      XGetErrorText(xdisplay_, error, text, sizeof text);
      return Err{fmt::format("Unable to register accelerator: {}", text)};
    }
    // Stored only once all the grabs have succeeded, so an entry in the map stands for keys held
    // on the server.
    grabs_.emplace(accelerator, std::move(entry));
    return {};
  }

  // The caller removes the map entry itself. Errors are ignored, since a failed release leaves
  // nothing to undo.
  void ungrab(const Grab& entry) {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned variant : kLockVariants) XUngrabKey(xdisplay_, entry.keycode, entry.modifiers | variant, root_);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<XGrabShortcuts*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    // The grabs are made on the root window with owner_events False, so their events name it even
    // while one of our windows has the focus. Ordinary typing in those windows passes on.
    if (event->xkey.window != self->root_) return GDK_FILTER_CONTINUE;
    unsigned modifiers = event->xkey.state & kRelevant;
    for (auto& [accelerator, entry] : self->grabs_) {
      if (entry.keycode == event->xkey.keycode && entry.modifiers == modifiers) {
        // The handler may change grabs_ and so destroy this entry, which is why key and handler
        // are copied and the loop is left right after the call without stepping on.
        Accelerator copy = accelerator;
        Handler handler = entry.handler;  // the handler may unregister itself
        ShortcutState state = event->type == KeyPress ? ShortcutState::Pressed : ShortcutState::Released;
        // A std::exception is logged and stops here, as it must not unwind through GDK's C code.
        try {
          if (handler) handler(copy, state);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "[shortcut] handler failed: %s\n", e.what());
        }
        // GDK handles the event no further, so no widget sees the shortcut's key.
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  MainLoop& loop_;
  GdkDisplay* display_ = nullptr;
  Display* xdisplay_ = nullptr;
  ::Window root_ = 0;
  std::map<Accelerator, Grab> grabs_;  // main thread only
};

}  // namespace

// Turns a key name into the name XStringToKeysym understands; an empty result makes grab() refuse
// the accelerator. Letters become lower case, the keysym of the unshifted key: "KeyA" gives "a",
// and Shift is carried by the modifiers instead.
std::string keysym_name_for(const std::string& key) {
  if (key.size() == 4 && key.rfind("Key", 0) == 0 && key[3] >= 'A' && key[3] <= 'Z') {
    return std::string(1, static_cast<char>(key[3] - 'A' + 'a'));
  }
  if (key.size() == 6 && key.rfind("Digit", 0) == 0 && key[5] >= '0' && key[5] <= '9') return key.substr(5);
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && std::isdigit(static_cast<unsigned char>(key[1]))) {
    int number = std::atoi(key.c_str() + 1);
    // Writing the number back and comparing rejects spellings that atoi lets through: "F05" reads
    // as 5 but is not "F5", and "F1x" reads as 1 but is not "F1". "F25" falls outside the range.
    if (number >= 1 && number <= 24 && key == fmt::format("F{}", number)) return key;
    return "";
  }
  // "Numpad5" gives "KP_5", the keypad's own keysym, so it stays apart from "Digit5", which gives
  // "5".
  if (key.size() == 7 && key.rfind("Numpad", 0) == 0 && key[6] >= '0' && key[6] <= '9') {
    return std::string("KP_") + key[6];
  }
  // Built once, at the first key that matches none of the patterns above. X keeps older names for
  // some keys, such as "Prior" and "Next" for the page keys.
  static const std::map<std::string, std::string> names = {
      {"Space", "space"},         {"Enter", "Return"},          {"Escape", "Escape"},
      {"Tab", "Tab"},             {"Backspace", "BackSpace"},   {"Delete", "Delete"},
      {"Insert", "Insert"},       {"Home", "Home"},             {"End", "End"},
      {"PageUp", "Prior"},        {"PageDown", "Next"},         {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},      {"ArrowLeft", "Left"},        {"ArrowRight", "Right"},
      {"Minus", "minus"},         {"Equal", "equal"},           {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"}, {"Backslash", "backslash"}, {"Semicolon", "semicolon"},
      {"Quote", "apostrophe"},    {"Backquote", "grave"},       {"Comma", "comma"},
      {"Period", "period"},       {"Slash", "slash"},           {"PrintScreen", "Print"},
      {"Pause", "Pause"},         {"ScrollLock", "Scroll_Lock"}, {"CapsLock", "Caps_Lock"},
      {"NumLock", "Num_Lock"},
  };
  auto found = names.find(key);
  return found == names.end() ? "" : found->second;
}

// Used in the error texts. The modifiers come in a fixed order whatever way they were given, so
// Control and Shift with "KeyS" read "Shift+Ctrl+KeyS".
std::string accelerator_text(const Accelerator& accelerator) {
  std::string text;
  if (accelerator.modifiers & Accelerator::kShift) text += "Shift+";
  if (accelerator.modifiers & Accelerator::kControl) text += "Ctrl+";
  if (accelerator.modifiers & Accelerator::kAlt) text += "Alt+";
  if (accelerator.modifiers & Accelerator::kSuper) text += "Super+";
  return text + accelerator.key;
}

std::unique_ptr<Clipboard> make_clipboard(MainLoop& loop) { return std::make_unique<GtkClipboardPlugin>(loop); }
std::unique_ptr<Opener> make_opener(MainLoop& loop) { return std::make_unique<DesktopOpener>(loop); }
std::unique_ptr<Dialogs> make_dialogs(MainLoop& loop, EndSignals& signals) {
  return std::make_unique<MessageDialogs>(loop, signals);
}
std::unique_ptr<Autostart> make_autostart(std::string identifier, std::string name, std::filesystem::path executable,
                                          std::vector<std::string> args) {
  return std::make_unique<XdgAutostart>(std::move(identifier), std::move(name), std::move(executable), std::move(args));
}
// The constructor calls GDK and Xlib directly, without going through the loop, so this belongs on
// the main thread once the display is open.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts(MainLoop& loop) {
  return std::make_unique<XGrabShortcuts>(loop);
}

}  // namespace pelu::shell::gtk
