/*
 * Captures areas of the X11 root window as RGBA and answers screen, work area and active window
 * rectangles. Xlib opens the display and asks RandR; the other requests go through XCB on that
 * same connection. Each public query takes the mutex and then connects, which also replaces a
 * broken connection and reads the pixel layout and the origin anew. Rectangles leave in desktop
 * coordinates, whose zero point is the primary screen's corner, and a capture adds that origin
 * back. Pixels come through shared memory where the server allows it, otherwise inside the reply.
 */
#include "platform/linux/x11_screen_capture.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
// Xlib's macro would take the place of the program's own Status.
#undef Status

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pelu::platform::linux_desktop {
namespace {

// Names of the core protocol's error codes, for error texts.
const char* x_error_name(std::uint8_t code) {
  // The position in the table is the protocol's error code, so the order must stay: code 8 gives
  // "BadMatch". Codes past the end, 18 and up, fall to the general text.
  static constexpr const char* kNames[] = {"Success",  "BadRequest", "BadValue",  "BadWindow",    "BadPixmap",
                                           "BadAtom",  "BadCursor",  "BadFont",   "BadMatch",     "BadDrawable",
                                           "BadAccess", "BadAlloc",  "BadColor",  "BadGC",        "BadIDChoice",
                                           "BadName",  "BadLength",  "BadImplementation"};
  return code < std::size(kNames) ? kNames[code] : "extension error";
}

std::string x_error_text(const char* request, const xcb_generic_error_t* error) {
  return fmt::format("{} failed: X error {} ({})", request, error->error_code, x_error_name(error->error_code));
}

// How the root window's pixels are laid out in a ZPixmap image.
struct PixelFormat {
  std::uint8_t bits_per_pixel = 32;
  std::uint8_t scanline_pad = 32;
  bool msb_first = false;
  std::uint32_t red_mask = 0xff0000, green_mask = 0xff00, blue_mask = 0xff;
};

int mask_shift(std::uint32_t mask) {
  int shift = 0;
  // The test for zero ends the loop for an empty mask, which has no set bit to stop at. The mask
  // 0xff00 gives 8.
  while (mask && !(mask & 1u)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// One channel of `pixel` under `mask`, widened to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  if (!mask) return 0;
  const int shift = mask_shift(mask);
  const std::uint32_t max = mask >> shift;
  const std::uint32_t value = (pixel & mask) >> shift;
  // Scales to 0..255 with rounding, so a full channel becomes exactly 255. For the 5-bit mask
  // 0xf800, max is 31 and the value 16 gives (4080 + 15) / 31 = 132.
  return static_cast<std::uint8_t>(max == 255 ? value : (value * 255 + max / 2) / max);
}

// Converts a ZPixmap image of `width` x `height` to packed RGBA.
std::vector<std::uint8_t> to_rgba(const PixelFormat& format, const std::uint8_t* data, std::uint32_t width,
                                  std::uint32_t height) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  const std::size_t bits_per_row = std::size_t{width} * format.bits_per_pixel;
  // Rows are padded to a multiple of scanline_pad bits. Three pixels of 24 bits with a pad of 32
  // take 72 bits, rounded up to 96, so the next row starts 12 bytes on.
  const std::size_t stride = (bits_per_row + format.scanline_pad - 1) / format.scanline_pad * format.scanline_pad / 8;
  const std::size_t bytes = format.bits_per_pixel / 8;
  // The usual layout has its bytes in the order blue, green, red, unused, and can be copied
  // without masks and shifts. The unused byte is not alpha, so opacity is written as 255.
  const bool common = format.bits_per_pixel == 32 && !format.msb_first && format.red_mask == 0xff0000 &&
                      format.green_mask == 0xff00 && format.blue_mask == 0xff;
  std::uint8_t* out = rgba.data();
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* in = data + row * stride;
    if (common) {
      for (std::uint32_t col = 0; col < width; ++col, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
      }
      continue;
    }
    for (std::uint32_t col = 0; col < width; ++col, in += bytes, out += 4) {
      std::uint32_t pixel = 0;
      for (std::size_t b = 0; b < bytes; ++b) {
        // Bytes are taken from the most significant down, whichever end the server stores first:
        // 0x34 0x12 from a little-endian server is read as 0x1234.
        const std::size_t at = format.msb_first ? b : bytes - 1 - b;
        pixel = (pixel << 8) | in[at];
      }
      out[0] = channel(pixel, format.red_mask);
      out[1] = channel(pixel, format.green_mask);
      out[2] = channel(pixel, format.blue_mask);
      out[3] = 255;
    }
  }
  return rgba;
}

// The private helpers expect the mutex held and, apart from connect() itself, an open connection.
// The mutex is not recursive, so a helper must not call one of the public methods.
class X11ScreenCapture final : public ScreenCapture {
 public:
  ~X11ScreenCapture() override {
    // Closing the Xlib display also closes the XCB connection that belongs to it, so connection_
    // gets no release of its own.
    if (display_) XCloseDisplay(display_);
  }

  Result<std::vector<CaptureScreen>> screens() override {
    std::lock_guard lock(mutex_);
    if (Status open = connect(); !open.ok()) return Err{open.take_error()};
    return list_screens();
  }

  Result<CaptureImage> capture_area(const CaptureScreen& screen, const CaptureArea& area) override {
    // Clipping uses only the arguments and so runs before the lock. Its result is relative to the
    // screen, which is why the screen's corner and the origin are both added below.
    auto clipped = clip_area_to_screen(screen, area);
    if (!clipped.ok()) return Err{clipped.take_error()};
    std::lock_guard lock(mutex_);
    if (Status open = connect(); !open.ok()) return Err{open.take_error()};
    // Root coordinates of the area.
    const std::int64_t x = std::int64_t{screen.x} + origin_x_ + clipped->x;
    const std::int64_t y = std::int64_t{screen.y} + origin_y_ + clipped->y;
    // The sums are made in 64 bits and compared with the root window's size, because GetImage
    // answers an error for an area that reaches outside it.
    if (x < 0 || y < 0 || x + clipped->width > root_width_ || y + clipped->height > root_height_) {
      return Err{kAreaSizeInvalid};
    }
    return grab(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(clipped->width),
                static_cast<std::uint16_t>(clipped->height));
  }

  Result<SystemRect> work_area() override {
    std::lock_guard lock(mutex_);
    if (Status open = connect(); !open.ok()) return Err{open.take_error()};
    std::uint32_t desktop = 0;
    // A window manager that does not publish the current desktop is no failure: desktop 0 is
    // assumed.
    if (auto current = cardinals(root_, "_NET_CURRENT_DESKTOP", 1); current.ok() && !current->empty()) {
      desktop = (*current)[0];
    }
    // The property holds four values per desktop: x, y, width, height. Desktop 2 therefore asks
    // for 12 values and uses those at 8 to 11.
    auto areas = cardinals(root_, "_NET_WORKAREA", 4 * (std::size_t{desktop} + 1));
    if (!areas.ok()) return Err{areas.take_error()};
    const auto& v = *areas;
    if (v.size() < 4) return Err{"_NET_WORKAREA is not set on the root window"};
    // When the list is shorter than the current desktop needs, the first rectangle stands in for
    // it.
    const std::size_t at = v.size() >= 4 * (std::size_t{desktop} + 1) ? 4 * std::size_t{desktop} : 0;
    return to_desktop(std::int64_t{static_cast<std::int32_t>(v[at])}, std::int64_t{static_cast<std::int32_t>(v[at + 1])},
                      std::int64_t{v[at + 2]}, std::int64_t{v[at + 3]});
  }

  Result<std::optional<SystemRect>> active_window_frame() override {
    std::lock_guard lock(mutex_);
    if (Status open = connect(); !open.ok()) return Err{open.take_error()};
    auto active = cardinals(root_, "_NET_ACTIVE_WINDOW", 1, XCB_ATOM_WINDOW);
    // A property that cannot be read counts as no active window, so it leads to an empty answer
    // and not to an error.
    xcb_window_t window = active.ok() && !active->empty() ? (*active)[0] : 0;
    // The program's own windows, put away before the capture, are not the
    // user's: while the window manager has not yet given the focus to
    // another one, it may still name one of them, off the screen now, so the
    // topmost window on the screen of another program stands for it.
    if (window != 0 && window_unmapped(window)) window = topmost_foreign_window();
    if (window == 0) return std::optional<SystemRect>();

    xcb_generic_error_t* error = nullptr;
    auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), &error);
    if (!geometry) return Err{failure("GetGeometry", error)};
    const std::int64_t width = geometry->width, height = geometry->height;
    std::free(geometry);
    auto* origin =
        xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), &error);
    if (!origin) return Err{failure("TranslateCoordinates", error)};
    const std::int64_t x = origin->dst_x, y = origin->dst_y;
    std::free(origin);
    // left, right, top, bottom; a window without decorations has none.
    std::uint32_t extents[4] = {0, 0, 0, 0};
    // A missing property, a failed read or a wrong count leaves the extents at zero, and the frame
    // is then the client area alone.
    if (auto frame = cardinals(window, "_NET_FRAME_EXTENTS", 4); frame.ok() && frame->size() == 4) {
      std::copy(frame->begin(), frame->end(), extents);
    }
    // Grows the client area by its decorations. A client at (100, 130) of 800 x 600 with extents
    // 2, 2, 28, 2 gives the corner (98, 102) and the size 804 x 630.
    auto rect = to_desktop(x - extents[0], y - extents[2], width + extents[0] + extents[1],
                           height + extents[2] + extents[3]);
    return std::optional<SystemRect>(rect);
  }

  void sync_display() override {
    std::lock_guard lock(mutex_);
    if (!connect().ok()) return;
    // The answer itself is of no interest. The server handles a connection's requests in order, so
    // the reply shows that the earlier ones on this connection have been processed.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  // A compositing manager holds the selection _NET_WM_CM_S<screen>.
  bool has_compositing_manager() override {
    std::lock_guard lock(mutex_);
    if (!connect().ok()) return false;
    const std::string name = fmt::format("_NET_WM_CM_S{}", DefaultScreen(display_));
    auto* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    auto* owner = xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr);
    if (!owner) return false;
    // The selection counts as held when some window owns it; whoever that is does not matter. A
    // failed request above is answered as false.
    const bool held = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return held;
  }

 private:
  Status connect() {
    // display_ is tested first, as connection_ keeps its old pointer after a close. A failed open
    // leaves display_ null, so the next call tries again.
    if (display_ && !xcb_connection_has_error(connection_)) return {};
    if (display_) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
    const char* name = std::getenv("DISPLAY");
    display_ = XOpenDisplay(nullptr);
    if (!display_) return Err{fmt::format("XOpenDisplay failed: cannot open display '{}'", name ? name : "")};
    connection_ = XGetXCBConnection(display_);
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    root_ = screen->root;
    root_width_ = screen->width_in_pixels;
    root_height_ = screen->height_in_pixels;
    read_pixel_format(setup, screen);
    int event_base = 0, error_base = 0;
    has_randr_ = XRRQueryExtension(display_, &event_base, &error_base);
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
    // Set anew with each connection, so shared memory gets another chance after a reconnect even
    // if grab() had given it up.
    has_shm_ = shm && shm->present;
    // The desktop origin is the primary screen's corner.
    origin_x_ = origin_y_ = 0;
    // Without a RandR monitor the origin stays (0, 0), which agrees with list_screens() answering
    // the whole root window.
    if (auto primary = randr_monitors(); !primary.empty()) {
      origin_x_ = primary.front().x;
      origin_y_ = primary.front().y;
    }
    return {};
  }

  void read_pixel_format(const xcb_setup_t* setup, const xcb_screen_t* screen) {
    format_ = PixelFormat{};
    format_.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
      // The size of a pixel in an image is not its depth: a root window of depth 24 commonly uses
      // 32 bits per pixel, and only this list tells.
      if (it.data->depth == screen->root_depth) {
        format_.bits_per_pixel = it.data->bits_per_pixel;
        format_.scanline_pad = it.data->scanline_pad;
      }
    }
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
      for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
        // The masks belong to the root window's visual; other visuals may order the colours
        // differently.
        if (visuals.data->visual_id == screen->root_visual) {
          format_.red_mask = visuals.data->red_mask;
          format_.green_mask = visuals.data->green_mask;
          format_.blue_mask = visuals.data->blue_mask;
        }
      }
    }
  }

  // RandR monitors in root coordinates, the primary one first.
  std::vector<CaptureScreen> randr_monitors() {
    std::vector<CaptureScreen> list;
    if (!has_randr_) return list;
    int count = 0;
    // True asks for active monitors only. The array belongs to Xlib and must go back through
    // XRRFreeMonitors, so its values are copied out first.
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    if (!monitors) return list;
    for (int i = 0; i < count; ++i) {
      const auto& m = monitors[i];
      if (m.width <= 0 || m.height <= 0) continue;
      CaptureScreen screen{m.x, m.y, static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height)};
      if (m.primary) {
        list.insert(list.begin(), screen);
      } else {
        list.push_back(screen);
      }
    }
    XRRFreeMonitors(monitors);
    return list;
  }

  std::vector<CaptureScreen> list_screens() {
    auto list = randr_monitors();
    if (list.empty()) list.push_back({0, 0, root_width_, root_height_});
    // Saved before the loop, which sets the first screen's own corner to zero. With the primary at
    // (1920, 0) and another at (0, 0), the answers are (0, 0) and (-1920, 0). Later calls use the
    // new origin too.
    origin_x_ = list.front().x;
    origin_y_ = list.front().y;
    for (auto& screen : list) {
      screen.x -= origin_x_;
      screen.y -= origin_y_;
    }
    return list;
  }

  SystemRect to_desktop(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) const {
    auto edge = [](std::int64_t v) {
      // Clamping in 64 bits keeps an extreme position or size reported by a client from wrapping
      // round in the 32-bit result.
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    // SystemRect gets edges, not a size: x 1920 and width 1280 with the origin at 1920 become left
    // 0 and right 1280.
    return SystemRect{edge(x - origin_x_), edge(y - origin_y_), edge(x + width - origin_x_),
                      edge(y + height - origin_y_)};
  }

  bool own_window(xcb_window_t window) {
    auto pid = cardinals(window, "_NET_WM_PID", 1);
    // A window that does not state its process counts as another program's.
    return pid.ok() && !pid->empty() && (*pid)[0] == static_cast<std::uint32_t>(::getpid());
  }

  // Whether the window exists and is off the screen (one that is gone is
  // answered by its frame's error, as before).
  bool window_unmapped(xcb_window_t window) {
    auto* attributes =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    if (!attributes) return false;
    // Anything but viewable counts, including a mapped window whose ancestor is unmapped.
    const bool unmapped = attributes->map_state != XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return unmapped;
  }

  bool window_viewable(xcb_window_t window) {
    auto* attributes =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    // A window that is gone answers false here and in window_unmapped() alike, so neither one is
    // the negation of the other.
    if (!attributes) return false;
    const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
  }

  // The topmost viewable client of another program, by the window manager's
  // stacking list; 0 when there is none.
  xcb_window_t topmost_foreign_window() {
    auto stacking = cardinals(root_, "_NET_CLIENT_LIST_STACKING", 4096, XCB_ATOM_WINDOW);
    if (!stacking.ok()) return 0;
    // The window manager lists the windows from bottom to top, so the search starts at the end.
    for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
      if (*it != 0 && !own_window(*it) && window_viewable(*it)) return *it;
    }
    return 0;
  }

  std::string failure(const char* request, xcb_generic_error_t* error) {
    // Takes over the error and frees it once the text is made. XCB gives neither reply nor error
    // when the connection broke, hence the wording for null.
    std::string text = error ? x_error_text(request, error) : fmt::format("{} failed: connection lost", request);
    std::free(error);
    return text;
  }

  // The 32-bit values of a property (CARDINAL unless told otherwise), at most `count`.
  Result<std::vector<std::uint32_t>> cardinals(xcb_window_t window, const char* name, std::size_t count,
                                               xcb_atom_t type = XCB_ATOM_CARDINAL) {
    xcb_generic_error_t* error = nullptr;
    auto* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 1, static_cast<std::uint16_t>(std::strlen(name)), name), &error);
    if (!atom) return Err{failure("InternAtom", error)};
    const xcb_atom_t property = atom->atom;
    std::free(atom);
    // The atom is looked up without being created, so none means that no client has ever used the
    // name on this server.
    if (property == XCB_ATOM_NONE) return Err{fmt::format("{} is not set on the root window", name)};
    auto* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, property, type, 0, static_cast<std::uint32_t>(count)), &error);
    if (!reply) return Err{failure("GetProperty", error)};
    std::vector<std::uint32_t> values;
    // A property of another type or width is not read as 32-bit values; it ends up as an empty
    // list, like an unset one.
    if (reply->format == 32 && reply->type == type) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    // Empty is an error on the root window only. On other windows the caller gets the empty list,
    // as many of them lack the property.
    if (values.empty() && window == root_) return Err{fmt::format("{} is not set on the root window", name)};
    return values;
  }

  Result<CaptureImage> grab(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height) {
    if (has_shm_) {
      // A refusal costs the caller nothing: the same call goes on to the plain GetImage below.
      if (auto image = grab_shm(x, y, width, height); image.ok()) return image;
      has_shm_ = false;  // a server that refuses once (another host) refuses always
    }
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_image_reply(
        connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x, y, width, height, ~0u), &error);
    if (!reply) return Err{failure("GetImage", error)};
    // The pixel data lies inside the reply, so it has to be converted before the reply is freed.
    CaptureImage image{width, height, to_rgba(format_, xcb_get_image_data(reply), width, height)};
    std::free(reply);
    return image;
  }

  Result<CaptureImage> grab_shm(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height) {
    // This must be the same row length as in to_rgba(), which reads the segment with its own
    // calculation.
    const std::size_t stride =
        (std::size_t{width} * format_.bits_per_pixel + format_.scanline_pad - 1) / format_.scanline_pad *
        format_.scanline_pad / 8;
    const std::size_t size = stride * height;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return Err{"shmget failed"};
    // This process only reads the segment. The server does the writing, so it is attached there
    // with read-only set to 0.
    void* memory = shmat(id, nullptr, SHM_RDONLY);
    if (memory == reinterpret_cast<void*>(-1)) {
      // A System V segment outlives the process unless it is removed, so this early return has to
      // remove it as well.
      shmctl(id, IPC_RMID, nullptr);
      return Err{"shmat failed"};
    }
    const xcb_shm_seg_t segment = xcb_generate_id(connection_);
    Result<CaptureImage> result = Err{"MIT-SHM capture failed"};
    if (auto* refused = xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment, id, 0))) {
      result = Err{failure("ShmAttach", refused)};
    } else {
      xcb_generic_error_t* error = nullptr;
      auto* reply = xcb_shm_get_image_reply(
          connection_,
          xcb_shm_get_image(connection_, root_, x, y, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
          &error);
      // Once the reply is here, the server has written the pixels into the segment, and they can
      // be read.
      if (reply) {
        result = CaptureImage{width, height, to_rgba(format_, static_cast<const std::uint8_t*>(memory), width, height)};
        std::free(reply);
      } else {
        result = Err{failure("ShmGetImage", error)};
      }
      xcb_shm_detach(connection_, segment);
      // Waits for a reply, so that the server has processed the detach before the segment is given
      // up here.
      std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    shmdt(memory);
    shmctl(id, IPC_RMID, nullptr);
    return result;
  }

  std::mutex mutex_;
  Display* display_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  std::uint32_t root_width_ = 0, root_height_ = 0;
  std::int32_t origin_x_ = 0, origin_y_ = 0;
  PixelFormat format_;
  bool has_randr_ = false;
  bool has_shm_ = false;
};

}  // namespace

std::shared_ptr<ScreenCapture> make_x11_screen_capture() { return std::make_shared<X11ScreenCapture>(); }

}  // namespace pelu::platform::linux_desktop
