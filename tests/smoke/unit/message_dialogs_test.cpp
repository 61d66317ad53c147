// The desktop shell's message boxes on an Xvfb of their own: the keys people
// answer a box with, and the notice at the end, which waits for no answer
// once a signal that ends the program came and closes once it no longer holds.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <csignal>
#include <optional>

#include "gtk_on_xvfb.h"
#include "shell/gtk/plugins.h"

namespace pelu::shell::gtk {
namespace {

class MessageBoxes : public testing::GtkOnXvfb {
 protected:
  // The message box on the screen, or null.
  static GtkWidget* open_box() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
      auto* widget = GTK_WIDGET(item->data);
      if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
    }
    g_list_free(windows);
    return found;
  }

  // A press and release of the key on the window, as the keyboard gives them.
  static void press(GdkWindow* window, guint key) {
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), key, &keys, &count));
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(window));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = key;
      event->key.hardware_keycode = guint16(keys[0].keycode);
      event->key.group = guint8(keys[0].group);
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gdk_event_put(event);
      gdk_event_free(event);
    }
    g_free(keys);
  }
};

TEST_F(MessageBoxes, EnterAnswersOkAndEscapeCancels) {
  const struct {
    const char* name;
    bool confirm;
    guint key;
    bool confirmed;  // a confirm box's answer
  } cases[] = {
      {"confirm, Enter", true, GDK_KEY_Return, true},
      {"confirm, keypad Enter", true, GDK_KEY_KP_Enter, true},
      {"confirm, Escape", true, GDK_KEY_Escape, false},
      {"alert, Enter", false, GDK_KEY_Return, false},
      {"alert, Escape", false, GDK_KEY_Escape, false},
  };
  MainLoop loop;
  EndSignals signals;
  auto dialogs = make_dialogs(loop, signals);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool answered = false;
    std::optional<bool> confirmed;
    if (c.confirm) {
      dialogs->confirm("Pelu", "Delete this entry?", [&](Result<bool> answer) {
        answered = true;
        confirmed = answer.ok() && *answer;
      });
    } else {
      dialogs->message("Pelu", "Saved.", [&](Status) { answered = true; });
    }
    ASSERT_TRUE(spin_until([] { return open_box() != nullptr; })) << "the box did not open";
    GdkWindow* box = gtk_widget_get_window(open_box());
    ASSERT_NE(box, nullptr);
    press(box, c.key);
    ASSERT_TRUE(spin_until([&] { return answered; })) << "the key did not answer the box";
    if (c.confirm) {
      EXPECT_EQ(confirmed, c.confirmed);
    }
    EXPECT_TRUE(spin_until([] { return open_box() == nullptr; })) << "the box stayed open";
  }
}

TEST_F(MessageBoxes, TheNoticeWaitsForNoAnswerAfterASignalAndClosesOnceItNoLongerHolds) {
  enum class When { BeforeItOpens, WhileItIsOpen, Never };
  const struct {
    const char* name;
    When signal;
    bool holds;  // what it says stays true
    bool shown;  // the notice answers success
  } cases[] = {
      {"SIGTERM before it opens", When::BeforeItOpens, true, false},
      {"SIGTERM while it is open", When::WhileItIsOpen, true, false},
      {"its text no longer holds", When::Never, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainLoop loop;
    EndSignals signals;
    int ends = 0;
    signals.watch([&] { ++ends; });
    auto dialogs = make_dialogs(loop, signals);
    if (c.signal == When::BeforeItOpens) {
      ASSERT_EQ(::raise(SIGTERM), 0);
      ASSERT_TRUE(spin_until([&] { return ends == 1; })) << "the signal was not seen";
    }
    if (c.signal == When::WhileItIsOpen) {
      g_timeout_add(200, [](gpointer) -> gboolean {
        if (!open_box()) return G_SOURCE_CONTINUE;
        ::raise(SIGTERM);
        return G_SOURCE_REMOVE;
      }, nullptr);
    }
    // A box nobody closes would hold the test: after 30 s it is closed, and the case fails.
    bool held = false;
    guint guard = g_timeout_add_seconds(30, [](gpointer data) -> gboolean {
      *static_cast<bool*>(data) = true;
      if (GtkWidget* box = open_box()) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CLOSE);
      return G_SOURCE_CONTINUE;
    }, &held);
    int asked = 0;
    Status status = dialogs->notice("Pelu: changes not saved", "These changes are lost when Pelu closes.",
                                    [&] { return c.holds || ++asked < 2; });
    g_source_remove(guard);
    EXPECT_FALSE(held) << "the notice waited for an answer";
    EXPECT_EQ(status.ok(), c.shown) << (status.ok() ? "" : status.error());
    EXPECT_EQ(ends, c.signal == When::Never ? 0 : 1);
    EXPECT_TRUE(spin_until([] { return open_box() == nullptr; })) << "the box stayed open";
    signals.unwatch();
  }
}

}  // namespace
}  // namespace pelu::shell::gtk
