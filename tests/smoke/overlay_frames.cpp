// Frames of the screen while an overlay comes, for the overlay smoke test.
// Runs a command that opens the overlay, then takes a picture of the screen
// every 100 ms and sorts each one by what it shows at a few points:
//   before  the screen as it was: the four quarters of the test picture in
//           their own colours;
//   drawn   the sniper's picture: the quarters dimmed by the overlay's dim
//           colour at a quarter (the brightest pixel along the guide text's
//           middle line is printed too);
//   other   anything else (an undrawn, black, splash or stale frame).
// Every frame must be "before" until the first "drawn", and "drawn" from then
// on; a given window (the panel) must be unmapped in every drawn frame. Once
// the first drawn frame has been seen for `after` seconds, the second
// command runs (a key or a drag, "0.1 s after the map") and the tool ends.
//
// Usage: overlay_frames <open command> <quarters x> <quarters y> <pill x>
//        <pill y> <after seconds> <then command> [<panel window id>]
// Prints one line a frame, and after a frame that fails the windows on the
// screen; exits 0 when the frames were as said, 1 otherwise.
// FRAMES_PERIOD_MS in the environment takes pictures more often (the
// overlays benchmark); FRAMES_FAILED_PICTURE names a file that gets the
// frame that failed (a binary PPM). FRAMES_COUNT_OTHERS=1 (the benchmark of
// a program that shows other frames first) counts the other frames before
// the first drawn one instead of failing on them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Rgb {
  int r, g, b;
};

Rgb pixel(XImage* image, int x, int y) {
  // Mean of a 5 x 5 block.
  int r = 0, g = 0, b = 0;
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      unsigned long p = XGetPixel(image, x + dx, y + dy);
      r += int((p >> 16) & 0xff);
      g += int((p >> 8) & 0xff);
      b += int(p & 0xff);
    }
  }
  return {r / 25, g / 25, b / 25};
}

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The quarters' colours, and the same under a quarter of rgb(15, 23, 42).
const Rgb kQuarters[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
const int kOffsets[4][2] = {{100, 75}, {300, 75}, {100, 225}, {300, 225}};
Rgb dimmed(const Rgb& c) {
  return {int(0.75 * c.r + 0.25 * 15 + 0.5), int(0.75 * c.g + 0.25 * 23 + 0.5), int(0.75 * c.b + 0.25 * 42 + 0.5)};
}

std::string describe(const Rgb& c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

void save_picture(XImage* image, const char* path) {
  FILE* file = path && *path ? std::fopen(path, "wb") : nullptr;
  if (!file) return;
  std::fprintf(file, "P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
      std::fwrite(rgb, 1, 3, file);
    }
  }
  std::fclose(file);
}

// The windows on the screen and their children, top first, with their
// places, depths and shapes (for a frame that failed).
void print_stack(Display* display, Window parent, int level) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
  for (unsigned i = count; i-- > 0;) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    int rects = 0, order = 0;
    XRectangle* shape = XShapeGetRectangles(display, children[i], ShapeBounding, &rects, &order);
    int right = 0, bottom = 0;
    for (int r = 0; r < rects; ++r) {
      right = std::max(right, shape[r].x + shape[r].width);
      bottom = std::max(bottom, shape[r].y + shape[r].height);
    }
    if (shape) XFree(shape);
    char* name = nullptr;
    XFetchName(display, children[i], &name);
    std::printf("%*s0x%lx %dx%d+%d+%d depth %d, shape of %d rectangles within %dx%d%s%s\n", 2 * level + 2, "",
                children[i], a.width, a.height, a.x, a.y, a.depth, rects, right, bottom, name ? ", " : "",
                name ? name : "");
    if (name) XFree(name);
    if (level < 1) print_stack(display, children[i], level + 1);
  }
  if (children) XFree(children);
}

bool mapped(Display* display, Window window) {
  XWindowAttributes attributes;
  return window && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: overlay_frames <open> <qx> <qy> <pill x> <pill y> <after> <then> [panel id]\n");
    return 2;
  }
  const std::string open = argv[1], then = argv[7];
  const int qx = std::atoi(argv[2]), qy = std::atoi(argv[3]), pill_x = std::atoi(argv[4]), pill_y = std::atoi(argv[5]);
  const double after = std::atof(argv[6]);
  const Window panel = argc > 8 ? Window(std::strtoul(argv[8], nullptr, 0)) : 0;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes root_attributes;
  XGetWindowAttributes(display, root, &root_attributes);

  if (std::system(open.c_str()) != 0) {
    std::fprintf(stderr, "the open command failed: %s\n", open.c_str());
    return 1;
  }
  const char* every = std::getenv("FRAMES_PERIOD_MS");
  const auto period = std::chrono::milliseconds(every && std::atoi(every) > 0 ? std::atoi(every) : 100);
  const auto start = Clock::now();
  std::optional<Clock::time_point> first_drawn;
  int frames = 0, others = 0;
  const char* count = std::getenv("FRAMES_COUNT_OTHERS");
  const bool count_others = count && std::string(count) == "1";
  while (true) {
    const auto at = Clock::now();
    const double seconds = std::chrono::duration<double>(at - start).count();
    if (!first_drawn && seconds > 60) {
      std::printf("FAIL: no drawn overlay within 60 s\n");
      return 1;
    }
    if (first_drawn && std::chrono::duration<double>(at - *first_drawn).count() >= after) break;
    XImage* image = XGetImage(display, root, 0, 0, unsigned(root_attributes.width), unsigned(root_attributes.height),
                              AllPlanes, ZPixmap);
    if (!image) {
      std::printf("FAIL: no picture of the screen\n");
      return 1;
    }
    bool plain = true, dim = true;
    std::string colours;
    for (int i = 0; i < 4; ++i) {
      const Rgb seen = pixel(image, qx + kOffsets[i][0], qy + kOffsets[i][1]);
      plain = plain && near(seen, kQuarters[i], 6);
      dim = dim && near(seen, dimmed(kQuarters[i]), 14);
      colours += (i ? " " : "") + describe(seen);
    }
    // The brightest pixel along the guide's middle line.
    int guide = 0;
    for (int x = std::max(0, pill_x - 60); x < std::min(root_attributes.width, pill_x + 60); ++x) {
      const unsigned long p = XGetPixel(image, x, pill_y);
      guide = std::max(guide, int(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3);
    }
    const char* kind = plain ? "before" : dim ? "drawn" : "other";
    const bool other_first = !first_drawn && std::string(kind) == "other";
    if (other_first) ++others;
    const bool failed = (other_first && !count_others) || (first_drawn && std::string(kind) != "drawn");
    if (failed) save_picture(image, std::getenv("FRAMES_FAILED_PICTURE"));
    XDestroyImage(image);
    const bool panel_mapped = mapped(display, panel);
    std::printf("%6.3f s %s (quarters %s, guide %d%s)\n", seconds, kind, colours.c_str(), guide,
                panel_mapped ? ", panel mapped" : "");
    ++frames;
    if (failed) {
      print_stack(display, root, 0);
      std::printf("FAIL: frame %d shows neither the screen as it was nor the drawn overlay\n", frames);
      return 1;
    }
    if (std::string(kind) == "drawn") {
      if (panel_mapped) {
        std::printf("FAIL: the panel is on the screen under the drawn overlay\n");
        return 1;
      }
      if (!first_drawn) first_drawn = at;
    }
    std::this_thread::sleep_until(at + period);
  }
  std::fflush(stdout);
  if (!then.empty() && std::system(then.c_str()) != 0) {
    std::printf("FAIL: the command after the map failed: %s\n", then.c_str());
    return 1;
  }
  std::printf("ok: %d frames, drawn from %.3f s", frames,
              std::chrono::duration<double>(*first_drawn - start).count());
  if (count_others) std::printf(", %d other frames before", others);
  std::printf("\n");
  return 0;
}
