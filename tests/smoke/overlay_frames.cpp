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
//
// Grid mode: overlay_frames --grid <sniper|choice> <open command>
// <close command>. The screen, once settled, is sampled at points
// 20 px apart across the whole of it (the mean of 5 x 5 pixels at each);
// the open command starts (without waiting for it) and from then on a
// picture is sampled every 10 ms (or as fast as the machine allows) until
// the screen has stayed the same for 1.5 s: that last picture is the
// overlay as it shows. It must be the overlay laid out at the screen's size
// (the sniper: every point dimmed, but for the guide at the top middle; the
// choice: its pills, and all that changed, centred on the screen), and each
// picture before it either the screen as it was at every point that the
// overlay changes, or the overlay at every point, with nothing else
// anywhere: a picture that mixes the two, shows the overlay's controls
// elsewhere or any third thing fails. The close command then runs and the
// screen must come back as it was. Prints one line a picture that differs
// from the one before, then "ok: ..." or "FAIL: ..."; exits 0 or 1.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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


// --- Grid mode.

constexpr int kStep = 20;
constexpr int kSame = 12;      // the same colour, as two pictures of it differ
constexpr int kChanged = 30;   // a point the overlay changes

struct Grid {
  int columns = 0, rows = 0;
  std::vector<Rgb> points;
  int x(int i) const { return kStep / 2 + (i % columns) * kStep; }
  int y(int i) const { return kStep / 2 + (i / columns) * kStep; }
};

std::optional<Grid> sample(Display* display, Window root, int width, int height) {
  XImage* image = XGetImage(display, root, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Grid grid;
  grid.columns = (width - kStep / 2) / kStep + 1;
  grid.rows = (height - kStep / 2) / kStep + 1;
  for (int r = 0; r < grid.rows; ++r) {
    for (int c = 0; c < grid.columns; ++c) {
      const int x = std::min(width - 3, std::max(2, kStep / 2 + c * kStep));
      const int y = std::min(height - 3, std::max(2, kStep / 2 + r * kStep));
      grid.points.push_back(pixel(image, x, y));
    }
  }
  XDestroyImage(image);
  return grid;
}

int distance(const Rgb& a, const Rgb& b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

bool same_grid(const Grid& a, const Grid& b) {
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    if (distance(a.points[i], b.points[i]) > kSame) return false;
  }
  return true;
}

// The sniper's dim over a colour: a quarter of rgb(15, 23, 42).
bool dimmed_over(const Rgb& seen, const Rgb& under) { return distance(seen, dimmed(under)) <= 14; }

pid_t start_command(const std::string& command) {
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// The overlay as it shows, judged against the screen before it; empty when
// it is the overlay at the screen's size, else what is wrong.
std::string judge_overlay(const std::string& kind, const Grid& before, const Grid& overlay, int width, int height) {
  int left = width, right = -1, top = height, bottom = -1, changed = 0, undimmed = 0, bright = 0;
  int guide_left = width, guide_right = -1, guide_bottom = -1;
  for (std::size_t i = 0; i < before.points.size(); ++i) {
    const Rgb& under = before.points[i];
    const Rgb& seen = overlay.points[i];
    const int x = before.x(int(i)), y = before.y(int(i));
    if (distance(under, seen) > kChanged) {
      ++changed;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
    if (kind == "sniper" && std::max({under.r, under.g, under.b}) >= 120) {
      ++bright;
      if (!dimmed_over(seen, under)) {
        ++undimmed;
        guide_left = std::min(guide_left, x), guide_right = std::max(guide_right, x);
        guide_bottom = std::max(guide_bottom, y);
      }
    }
  }
  char text[256];
  if (kind == "sniper") {
    if (bright < int(before.points.size()) * 3 / 4) return "the screen before is too dark to see the dim";
    // The guide: a pill at the top middle, well under a tenth of the points.
    const bool guide_placed = undimmed == 0 || (guide_bottom < 90 && std::abs((guide_left + guide_right) / 2 - width / 2) <= 30);
    if (undimmed > bright / 10 || !guide_placed) {
      std::snprintf(text, sizeof text,
                    "%d of %d points are not dimmed, within x %d..%d, down to y %d (the guide is at the top middle)",
                    undimmed, bright, guide_left, guide_right, guide_bottom);
      return text;
    }
    return "";
  }
  if (changed == 0) return "nothing of the choice shows";
  const int centre_x = (left + right) / 2, centre_y = (top + bottom) / 2;
  if (std::abs(centre_x - width / 2) > 30 || std::abs(centre_y - height / 2) > 30) {
    std::snprintf(text, sizeof text, "the choice's %d changed points lie in %d..%d x %d..%d, centred at %d,%d, not at %d,%d",
                  changed, left, right, top, bottom, centre_x, centre_y, width / 2, height / 2);
    return text;
  }
  return "";
}

int grid_main(const std::string& kind, const std::string& open, const std::string& close) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  const int width = attributes.width, height = attributes.height;
  // The screen as it was: two samples 0.3 s apart alike.
  std::optional<Grid> before = sample(display, root, width, height);
  for (int tries = 0; before; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto again = sample(display, root, width, height);
    if (!again || same_grid(*before, *again)) break;
    if (tries == 100) {
      std::printf("FAIL: the screen did not settle before the request\n");
      return 1;
    }
    before = std::move(again);
  }
  if (!before) {
    std::printf("FAIL: no picture of the screen\n");
    return 1;
  }
  const pid_t opener = start_command(open);
  const auto start = Clock::now();
  auto seconds = [&start](Clock::time_point at) { return std::chrono::duration<double>(at - start).count(); };
  std::vector<std::pair<double, Grid>> pictures;
  std::optional<Clock::time_point> last_change;
  while (true) {
    const auto at = Clock::now();
    auto grid = sample(display, root, width, height);
    if (!grid) {
      std::printf("FAIL: no picture of the screen\n");
      return 1;
    }
    const Grid& previous = pictures.empty() ? *before : pictures.back().second;
    if (!same_grid(previous, *grid)) {
      last_change = at;
      std::printf("%6.3f s a changed picture\n", seconds(at));
    }
    pictures.emplace_back(seconds(at), std::move(*grid));
    if (last_change && std::chrono::duration<double>(at - *last_change).count() >= 1.5) break;
    if (!last_change && seconds(at) > 60) {
      std::printf("FAIL: nothing changed on the screen within 60 s of the request\n");
      return 1;
    }
    std::this_thread::sleep_until(at + std::chrono::milliseconds(10));
  }
  int status = 0;
  waitpid(opener, &status, 0);
  const Grid& overlay = pictures.back().second;
  if (std::string wrong = judge_overlay(kind, *before, overlay, width, height); !wrong.empty()) {
    std::printf("FAIL: the %s as it shows is not laid out at the screen's size: %s\n", kind.c_str(), wrong.c_str());
    return 1;
  }
  // Each picture: the screen as it was where the overlay changes it, or the
  // overlay; nothing else anywhere.
  std::optional<double> first_overlay;
  for (const auto& [at, grid] : pictures) {
    int old_points = 0, new_points = 0, other = 0, other_at = -1;
    for (std::size_t i = 0; i < grid.points.size(); ++i) {
      const Rgb& seen = grid.points[i];
      const bool as_before = distance(seen, before->points[i]) <= kSame;
      const bool as_overlay = distance(seen, overlay.points[i]) <= kSame;
      if (distance(before->points[i], overlay.points[i]) <= kSame) {
        if (!as_before && !as_overlay && other++ == 0) other_at = int(i);
      } else if (as_before) {
        ++old_points;
      } else if (as_overlay) {
        ++new_points;
      } else if (other++ == 0) {
        other_at = int(i);
      }
    }
    const bool mixed = old_points > 0 && new_points > 0;
    if (mixed || other > 0 || (first_overlay && new_points == 0)) {
      std::printf("FAIL: the picture at %.3f s shows %d points of the screen as it was, %d of the overlay and %d of "
                  "neither%s%s\n",
                  at, old_points, new_points, other,
                  other_at >= 0 ? (" (the first at " + std::to_string(before->x(other_at)) + "," +
                                   std::to_string(before->y(other_at)) + ")").c_str()
                                : "",
                  first_overlay && new_points == 0 ? ", after the overlay had shown" : "");
      return 1;
    }
    if (new_points > 0 && !first_overlay) first_overlay = at;
  }
  if (!first_overlay) {
    std::printf("FAIL: the overlay never showed\n");
    return 1;
  }
  const int code = std::system(close.c_str());
  if (code != 0) {
    std::printf("FAIL: the close command failed: %s\n", close.c_str());
    return 1;
  }
  const auto closing = Clock::now();
  while (true) {
    auto grid = sample(display, root, width, height);
    if (grid && same_grid(*before, *grid)) break;
    if (std::chrono::duration<double>(Clock::now() - closing).count() > 30) {
      std::printf("FAIL: the screen did not come back as it was within 30 s of the close command\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::printf("ok: %zu pictures, the %s whole from %.3f s\n", pictures.size(), kind.c_str(), *first_overlay);
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--grid") return grid_main(argv[2], argv[3], argv[4]);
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
