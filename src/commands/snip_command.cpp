/*
 * Carries a snip from the dragged rectangle to the main panel, with process_snipe calling the
 * other routines in order. The pixels are held twice: a shared constant capture for the
 * recognizers and a separate copy for the cloud refinement. Failures travel in two ways: if no
 * capture can be made, both the panel and the caller get the error, while a failed recognition
 * becomes the result's text and the command still succeeds. Refused arguments reach the caller
 * alone. The calling thread sleeps and waits for jobs along the way.
 */
#include "commands/snip_command.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "ai/ocr/screen_translate.h"
#include "ai/ocr/segments_json.h"
#include "ai/ocr/windows_ocr.h"
#include "ai/supabase_proxy.h"
#include "commands/capture_encoding.h"
#include "commands/capture_rect.h"
#include "commands/screen_picture.h"
#include "commands/window_commands.h"
#include "core/base64.h"
#include "platform/machine_id.h"
#include "platform/system_ocr.h"
#include "runtime/async_runtime.h"
#include "shell/shell.h"
#include "store/backend_settings.h"
#include "store/settings.h"

namespace pelu::commands::capture {
namespace {

using Clock = std::chrono::steady_clock;
using ocr::OcrSegment;

constexpr auto kSettleDelay = std::chrono::milliseconds(150);
// Used only when the recognizer cannot tell its own limit.
constexpr std::uint32_t kDefaultMaxImageDimension = 4096;
constexpr const char kProxyModelId[] = "PRO";

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The system recognizer's path: its lines, or the reason it gave way.
Result<std::vector<OcrSegment>> read_with_system_ocr(shell::App& app, const std::shared_ptr<const ocr::CaptureImage>& capture) {
  auto recognizer = app.state<platform::SystemOcr>();
  bool has_language = false;
  if (recognizer) {
    auto languages = recognizer->recognizer_languages();
    if (languages.ok()) {
      // One usable language is enough; entries that hold an error are passed over.
      for (const auto& language : *languages) has_language = has_language || language.ok();
    }
  }
  // This also covers a missing recognizer, which leaves has_language false, so the pointer can be
  // used from here on.
  if (!has_language) return Err{"no Windows OCR recognizer for the user profile languages"};
  auto max_dimension = recognizer->max_image_dimension();
  auto bitmap = ocr::capture_to_software_bitmap(*capture, max_dimension.ok() ? *max_dimension : kDefaultMaxImageDimension);
  if (!bitmap.ok()) return Err{bitmap.take_error()};
  // The factor made with the bitmap has to go along with the recognizer's result to
  // read_windows_ocr_lines below, since the segments are to be in capture pixels.
  auto [software_bitmap, factor] = std::move(bitmap).value();

  const auto t1 = Clock::now();
  auto job = async_runtime::spawn_blocking_job(
      [recognizer, software_bitmap = std::move(software_bitmap)] { return recognizer->recognize(software_bitmap); });
  auto completed = job.join();
  // Two failures are told apart here only by their text: first the job itself not completing, then
  // the recognizer's own error.
  if (!completed.ok()) return Err{"RecognizeAsync completion: " + completed.error()};
  auto result = std::move(completed).value();
  if (!result.ok()) return Err{"RecognizeAsync completion: " + result.error()};
  write_line(stderr, fmt::format("[ocr-timing] windows-ocr {}x{} in {}ms", capture->width, capture->height, elapsed_ms(t1)));
  auto lines = ocr::read_windows_ocr_lines(*result, factor);
  if (!lines.ok()) return Err{lines.take_error()};
  // An empty reading counts as a failure, so that recognize_snip goes on to the local engine
  // instead of delivering nothing.
  if (lines->empty()) return Err{"no text"};
  return std::move(lines).value();
}

// The lines of the capture: the system recognizer's when it is switched on
// and serves, else the local engine's; a local failure as its error text.
Result<std::vector<OcrSegment>> recognize_snip(shell::App& app, const std::shared_ptr<const ocr::CaptureImage>& capture) {
  auto enabled = store::get_windows_ocr_enabled(app);
  // A setting that cannot be read counts as switched off. Every error of the system path is only
  // logged, and control then falls through to the local engine.
  if (enabled.ok() && *enabled) {
    const auto t0 = Clock::now();
    auto served = read_with_system_ocr(app, capture);
    if (served.ok()) {
      write_line(stderr, fmt::format("[ocr-route] windows fast path served in {}ms", elapsed_ms(t0)));
      return served;
    }
    write_line(stderr, fmt::format("[ocr-route] windows fast path fell back after {}ms ({})", elapsed_ms(t0),
                                   served.error()));
  }
  return ocr::recognize_with_local_engine(app, capture);
}

// Shows and focuses "main" and hands it the result; nothing without a main window.
void deliver_to_panel(shell::App& app, const OcrSnipResult& result) {
  auto main = app.get_window("main");
  if (!main) return;
  (void)main->show();
  (void)main->set_focus();
  (void)app.emit_json(kOcrResultEvent, snip_result_json(result));
}

// Ends the command with `error` after the overlay is gone: the panel, which
// waits in its scanning state, gets it as an "OCR Error" result as well.
Answer fail_to_panel(shell::App& app, std::string error, double scale_factor) {
  // The error is copied into the panel's result first, because the next line moves it into the
  // answer.
  deliver_to_panel(app, OcrSnipResult{kOcrErrorPrefix + error, {}, scale_factor});
  return fail(std::move(error));
}

}  // namespace

// The text is built before the segments are moved into the result. Texts "Hello" and "world" give
// "Hello world"; no segments give an empty text.
OcrSnipResult build_snip_result(std::vector<OcrSegment> segments, double scale_factor) {
  OcrSnipResult result;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) result.full_text += ' ';
    result.full_text += segments[i].text;
  }
  result.segments = std::move(segments);
  result.scale_factor = scale_factor;
  return result;
}

// The segment list gets no key here, unlike the other two members: write_segments_json is handed
// the open object and writes its member between them.
std::string snip_result_json(const OcrSnipResult& result) {
  ocr::JsonWriter writer;
  writer.begin_object();
  writer.key("full_text");
  writer.string(result.full_text);
  (void)ocr::write_segments_json(writer, result.segments);
  writer.key("scale_factor");
  writer.number_f64(result.scale_factor);
  writer.end_object();
  return writer.take();
}

const platform::CaptureScreen& choose_snip_screen(const std::vector<platform::CaptureScreen>& screens, std::int32_t x,
                                                  std::int32_t y) {
  for (const auto& screen : screens) {
    // The near edges belong to the screen and the far ones do not: with x 0 and width 1920, 1919
    // is inside and 1920 is not, so side-by-side screens never both claim a point. The far edges
    // are added in 64 bits to avoid overflow.
    if (screen.x <= x && x < std::int64_t{screen.x} + screen.width && screen.y <= y &&
        y < std::int64_t{screen.y} + screen.height) {
      return screen;
    }
  }
  // The returned reference points into the caller's vector, which must outlive it. An empty vector
  // would make this call undefined.
  return screens.front();
}

// Changes at most the text; the segments stay those of the local reading. The setting and the
// backend are checked before the picture is encoded, so nothing is encoded or sent when either is
// lacking.
void refine_snip_result(shell::App& app, ocr::CaptureImage kept, OcrSnipResult& result) {
  auto high_precision = store::get_ocr_high_precision(app);
  if (!high_precision.ok() || !*high_precision) return;
  auto backend = store::load_backend_settings(app);
  if (!backend) return;
  // The job takes over the pixels by move, as nothing here needs them afterwards. A failed job and
  // a failed encoding both return without a log line.
  auto png = async_runtime::spawn_blocking_job([image = std::move(kept)] { return encode_capture_png(image); }).join();
  if (!png.ok() || !png->ok()) return;
  std::string image_base64 = base64_encode(png->value());

  ai::SupabaseProxy proxy(backend->supabase_url, backend->supabase_anon_key, backend->supabase_session_token,
                          platform::get_machine_id(), kProxyModelId);
  Json body = Json::object();
  body["action"] = "ocr";
  body["text"] = "";
  body["image_base64"] = std::move(image_base64);
  body["modelId"] = proxy.model_id();
  body["isJson"] = false;
  auto answer = ai::send_proxy_request_value(proxy, std::move(body));
  if (!answer.ok()) {
    write_line(stderr, "[ocr-cloud] refinement failed, keeping local text: " + answer.error());
    return;
  }
  // Only a non-empty text replaces the local one: no result, null or any
  // other JSON value keeps it.
  if (answer->is_string() && !answer->get_ref<const std::string&>().empty()) {
    result.full_text = answer->get<std::string>();
  }
}

Answer process_snipe(Call& call) {
  Args args(call);
  const LogicalRect logical = read_logical_rect(args);
  if (!args.ok()) return args.error();
  shell::App& app = call.app;

  // The factor is read before the window goes, because put_away_window destroys a window that is
  // not kept and hides one that is. Without a sniper window, or without a readable factor, 1.0
  // stays.
  double scale = 1.0;
  if (auto sniper = app.get_window("sniper")) {
    if (auto factor = sniper->scale_factor(); factor.ok()) scale = *factor;
    (void)window::put_away_window(app, *sniper);
  }
  // The overlay needs time to leave the display, or it could be part of the picture.
  std::this_thread::sleep_for(kSettleDelay);
  app.wait_for_settled_screen();

  const CaptureRect physical = to_physical(logical, scale);
  write_line(stdout, fmt::format("DEBUG: Sniper Capture - Logical: {}x{}@{},{} Physical: {}x{}@{},{}", logical.width,
                                 logical.height, logical.x, logical.y, physical.width, physical.height, physical.x,
                                 physical.y));

  auto layer = platform::screen_capture(app);
  auto screens = layer->screens();
  // From here the overlay is gone and the panel is waiting, so capture errors go through
  // fail_to_panel and not plain fail.
  if (!screens.ok()) return fail_to_panel(app, screens.take_error(), scale);
  if (screens->empty()) return fail_to_panel(app, "No screen found", scale);
  const platform::CaptureScreen& screen = choose_snip_screen(*screens, physical.x, physical.y);
  auto captured = take_screen_picture(*layer, screen, {physical.x, physical.y, physical.width, physical.height});
  if (!captured.ok()) return fail_to_panel(app, captured.take_error(), scale);
  if (!ocr::covers_all_pixels(*captured)) return fail_to_panel(app, "Failed to bridge capture pixels", scale);
  auto capture = std::make_shared<const ocr::CaptureImage>(std::move(captured).value());
  // The recognizers share the constant capture, while the refinement wants pixels it can move into
  // its own job; hence this second copy.
  ocr::CaptureImage kept = *capture;

  auto lines = recognize_snip(app, capture);
  // A failed reading is turned into a result with the error as its text and no segments. The
  // refinement still runs on it, so a cloud text can replace the error.
  OcrSnipResult result = lines.ok() ? build_snip_result(std::move(lines).value(), scale)
                                    : OcrSnipResult{kOcrErrorPrefix + lines.error(), {}, scale};
  refine_snip_result(app, std::move(kept), result);
  deliver_to_panel(app, result);
  return ok();
}

}  // namespace pelu::commands::capture
