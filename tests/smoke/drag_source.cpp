// A plain X11 application for the navigation smoke test: one window titled
// "Drag Source" in the top-left corner of the screen, all of it a drag source
// that offers argv[2] as a link from a browser (argv[1] "link"), a file from a
// file manager ("file") or plain text ("text"). Prints "drag-begin" when a
// drag starts and "drag-end" when it ends, so the test knows a drag happened.
// Ends on SIGTERM.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum Info : guint { kUriList = 1, kMozUrl, kNetscapeUrl, kText };

std::string data;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint info, guint, gpointer) {
  if (info == kUriList) {
    const gchar* uris[] = {data.c_str(), nullptr};
    gtk_selection_data_set_uris(selection, const_cast<gchar**>(uris));
  } else if (info == kMozUrl) {
    // A browser's own link format: the address and the title, in UTF-16.
    std::string text = data + "\n" + data;
    glong length = 0;
    gunichar2* wide = g_utf8_to_utf16(text.c_str(), -1, nullptr, &length, nullptr);
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 16,
                           reinterpret_cast<const guchar*>(wide), gint(length * 2));
    g_free(wide);
  } else if (info == kNetscapeUrl) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(data.data()), gint(data.size()));
  } else {
    gtk_selection_data_set_text(selection, data.c_str(), -1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* kind = argc > 1 ? argv[1] : "text";
  data = argc > 2 ? argv[2] : "";
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  if (std::strcmp(kind, "link") == 0) {
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/x-moz-url"), 0, kMozUrl);
    gtk_target_list_add(targets, gdk_atom_intern_static_string("_NETSCAPE_URL"), 0, kNetscapeUrl);
    gtk_target_list_add_uri_targets(targets, kUriList);
    gtk_target_list_add_text_targets(targets, kText);
  } else if (std::strcmp(kind, "file") == 0) {
    gtk_target_list_add_uri_targets(targets, kUriList);
  } else {
    gtk_target_list_add_text_targets(targets, kText);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drag Source");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new(data.c_str()));
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
  gtk_drag_source_set_target_list(box, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::printf("drag-begin\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::printf("drag-end\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
