// A plain X11 application for the window smoke test: one window titled
// "Selection Test" holding a text field with the text of argv[1], all of it
// selected and focused, so that Ctrl+C copies it to the clipboard; with an
// empty text there is nothing to copy. Ends on SIGTERM.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* text = argc > 1 ? argv[1] : "";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Selection Test");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 120);
  gtk_window_move(GTK_WINDOW(window), 40, 500);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text);
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Select the whole text again whenever the window gets the focus back.
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     g_idle_add(
                         [](gpointer data) -> gboolean {
                           gtk_editable_select_region(GTK_EDITABLE(data), 0, -1);
                           return G_SOURCE_REMOVE;
                         },
                         widget);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  gtk_main();
  return 0;
}
