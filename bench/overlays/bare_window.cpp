// The yardstick of the overlays benchmark: a bare WebKitGTK window with a
// one-colour page, timed from its creation to its first paint on the screen
// (the page's colour seen at the window's middle by a second X connection).
// Prints the milliseconds. Usage: bench_bare_window [--stay]; with --stay
// the window stays until the process is ended (its memory at rest).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  XInitThreads();
  gtk_init(&argc, &argv);
  const auto start = std::chrono::steady_clock::now();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_window_move(GTK_WINDOW(window), 760, 450);  // clear of the test picture
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<html><body style='background:#12ab34'></body></html>", nullptr);
  gtk_widget_show_all(window);
  std::atomic<long> painted{-1};
  std::atomic<int> middle_x{-1}, middle_y{-1};  // where the window manager put it
  std::atomic<unsigned long> last_seen{0};
  std::thread watch([&] {
    Display* display = XOpenDisplay(nullptr);
    const auto limit = start + std::chrono::seconds(60);
    while (display && painted < 0 && std::chrono::steady_clock::now() < limit) {
      if (middle_x < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      XImage* image = XGetImage(display, DefaultRootWindow(display), middle_x, middle_y, 1, 1, AllPlanes, ZPixmap);
      const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
      if (image) XDestroyImage(image);
      last_seen = pixel;
      auto close_to = [pixel](int shift, int want) { return std::abs(int((pixel >> shift) & 0xff) - want) <= 6; };
      if (close_to(16, 0x12) && close_to(8, 0xab) && close_to(0, 0x34)) {
        painted = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (display) XCloseDisplay(display);
  });
  const auto limit = start + std::chrono::seconds(60);
  while (painted < 0 && std::chrono::steady_clock::now() < limit) {
    gtk_main_iteration_do(FALSE);
    GdkWindow* gdk = gtk_widget_get_window(window);
    // Read again each turn: the window manager may place it after the map.
    if (gdk && gtk_widget_get_mapped(window)) {
      int x = 0, y = 0;
      gdk_window_get_origin(gdk, &x, &y);
      middle_y = y + 150;
      middle_x = x + 200;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  watch.join();
  if (painted < 0) std::fprintf(stderr, "never painted: #%06lx at (%d, %d)\n", last_seen.load(), middle_x.load(), middle_y.load());
  std::printf("%ld\n", painted.load());
  std::fflush(stdout);
  if (argc > 1 && std::strcmp(argv[1], "--stay") == 0) gtk_main();
  return 0;
}
