/*
 * Runs both screen-translate commands through one sequence, capture_and_translate; they differ
 * only in the Target they hand it, a zone in physical pixels or the name of a mode. The order
 * matters: the windows have to be off the display before the picture is taken, and the start event
 * with the background goes out before the overlay is shown and the recognition driver runs. The
 * offsets given to the page and to the driver count from the corner of the captured screen. The
 * calling thread blocks through the waits and the encoding.
 */
#include "commands/screen_translate_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "ai/ocr/screen_translate.h"
#include "ai/ocr/segments_json.h"
#include "ai/ocr/warmup.h"
#include "commands/capture_encoding.h"
#include "commands/screen_picture.h"
#include "platform/screen_capture.h"
#include "runtime/async_runtime.h"
#include "shell/shell.h"
#include "store/settings.h"
#include "window_registry.h"

namespace pelu::commands::capture {
namespace {

constexpr auto kAfterCompositorDelay = std::chrono::milliseconds(60);
// The windows hidden before a capture, in this order; "flyout" and "updater" stay.
constexpr const char* kHiddenLabels[] = {"main", "sniper", "settings", "history", kScreenTranslateLabel};

// Answers 1.0 when there is no overlay or its factor cannot be read, so callers need no error
// path.
double overlay_scale_factor(shell::App& app) {
  auto overlay = app.get_window(kScreenTranslateLabel);
  if (!overlay) return 1.0;
  auto factor = overlay->scale_factor();
  return factor.ok() ? *factor : 1.0;
}

// The overlay window, made when it does not exist yet.
Status ensure_overlay(shell::App& app) {
  auto overlay = ensure_window(app, kScreenTranslateLabel);
  if (!overlay.ok()) return Err{overlay.take_error()};
  return {};
}

// Which rectangle of the first screen a command captures.
struct Target {
  std::optional<CaptureRect> zone;  // the zone command's physical zone
  std::string mode;                 // the mode command's setting
};

// The steps both commands share, from the overlay check to the driver.
Answer capture_and_translate(shell::App& app, const Target& target) {
  if (Status overlay = ensure_overlay(app); !overlay.ok()) return fail(overlay.take_error());
  ocr::spawn_ocr_warmup(app);
  for (const char* label : kHiddenLabels) {
    // The list holds the overlay too, which would otherwise be in the picture. A label without a
    // window is skipped, and a failed hide does not stop the capture.
    if (auto window = app.get_window(label)) (void)window->hide();
  }
  auto layer = platform::screen_capture(app);
  (void)wait_for_compositor(layer).join();
  // The result of the compositor wait is dropped, so this pause and the settling wait follow even
  // if it failed.
  std::this_thread::sleep_for(kAfterCompositorDelay);
  app.wait_for_settled_screen();

  auto screens = layer->screens();
  if (!screens.ok()) return fail(screens.take_error());
  if (screens->empty()) return fail("No screen found");
  const platform::CaptureScreen screen = screens->front();

  CaptureRect rect;
  if (target.zone) {
    const CaptureRect& zone = *target.zone;
    // The far edges are added in 64 bits: x 2000000000 plus width 1000000000 would overflow 32
    // bits. A zone with nothing left after the clamp becomes the whole screen instead of an error.
    auto clamped = clamp_to_screen(zone.x, zone.y, std::int64_t{zone.x} + zone.width,
                                   std::int64_t{zone.y} + zone.height, screen);
    if (!clamped) write_line(stderr, "[screen-capture] zone rect empty after clamp — falling back to full screen");
    rect = clamped.value_or(screen_rect(screen));
  } else {
    rect = capture_rect_for_mode(target.mode, screen, *layer);
  }
  write_line(stdout, fmt::format("DEBUG: Screen translate capture rect={}x{}@{},{} (screen {}x{}@{},{})", rect.width,
                                 rect.height, rect.x, rect.y, screen.width, screen.height, screen.x, screen.y));

  // The rectangle shares the screen's coordinates, while the capture area counts from the screen's
  // own corner: with the screen at x 1920 and the rectangle at x 2020, the offset is 100.
  const std::int64_t offset_x = std::int64_t{rect.x} - screen.x;
  const std::int64_t offset_y = std::int64_t{rect.y} - screen.y;
  auto captured = take_screen_picture(
      *layer, screen, {static_cast<std::int32_t>(offset_x), static_cast<std::int32_t>(offset_y), rect.width, rect.height});
  if (!captured.ok()) return fail(captured.take_error());
  if (!ocr::covers_all_pixels(*captured)) return fail("Failed to bridge capture pixels");
  const double scale = overlay_scale_factor(app);
  const auto dx = static_cast<float>(offset_x);
  const auto dy = static_cast<float>(offset_y);

  // The job encodes its own copy because the driver below still needs the pixels. Two results come
  // back, one inside the other: whether the job completed, then whether the encoding worked.
  auto encoded = async_runtime::spawn_blocking_job([copy = *captured] { return encode_capture_jpeg(copy); }).join();
  if (!encoded.ok()) return fail(encoded.take_error());
  if (!encoded->ok()) return fail(encoded->take_error());
  (void)app.emit_json(kScreenTranslateStartEvent,
                      screen_translate_start_json(scale, encoded->value(), dx, dy, rect.width, rect.height));
  if (auto overlay = app.get_window(kScreenTranslateLabel)) {
    (void)overlay->show();
    (void)overlay->set_focus();
  }
  // A setting that cannot be read counts as "Auto" and does not end the command.
  auto lang = store::get_ocr_source_lang(app);
  ocr::run_screen_translate(app, std::move(captured).value(), lang.ok() ? *lang : std::string("Auto"), dx, dy);
  return ok();
}

}  // namespace

// The keys come out in the order of these calls. The offsets are written as 32-bit floats, the
// size as whole numbers.
std::string screen_translate_start_json(double scale_factor, const std::string& background_image, float offset_x,
                                        float offset_y, std::uint32_t width, std::uint32_t height) {
  ocr::JsonWriter writer;
  writer.begin_object();
  writer.key("scale_factor");
  writer.number_f64(scale_factor);
  writer.key("background_image");
  writer.string(background_image);
  writer.key("capture_rect");
  writer.begin_object();
  writer.key("x");
  writer.number_f32(offset_x);
  writer.key("y");
  writer.number_f32(offset_y);
  writer.key("w");
  writer.number_u64(width);
  writer.key("h");
  writer.number_u64(height);
  writer.end_object();
  writer.end_object();
  return writer.take();
}

// A refused argument returns before any window is hidden. The zone is converted with the overlay's
// factor as it is before the shared steps begin, or with 1.0 if there is no overlay yet.
Answer process_screen_translate_zone(Call& call) {
  Args args(call);
  const LogicalRect zone = read_logical_rect(args);
  if (!args.ok()) return args.error();
  return capture_and_translate(call.app, {to_physical(zone, overlay_scale_factor(call.app)), {}});
}

// The empty zone makes the shared steps use the mode; a setting that cannot be read gives
// "active-window".
Answer process_screen_translate(Call& call) {
  auto mode = store::get_screen_capture_mode(call.app);
  return capture_and_translate(call.app, {std::nullopt, mode.ok() ? *mode : std::string("active-window")});
}

}  // namespace pelu::commands::capture
