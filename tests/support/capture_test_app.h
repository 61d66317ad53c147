// Helpers of the capture command tests: a headless application with the
// given windows, a fake screen and a fake local engine; settings written
// straight into the store; the window requests and events of a run; and
// readers of the encoded images the commands send.
#pragma once

#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ai/ocr/screen_translate.h"
#include "runtime/async_runtime.h"
#include "store/settings_store.h"
#include "support/capture_fakes.h"
#include "support/headless_app.h"

namespace pelu::testing {

// One line as a recogniser answers it: its text and box in image pixels.
inline ocr::OcrSegment recognised_line(std::string text, float x, float y, float w = 40, float h = 12) {
  ocr::OcrSegment segment;
  segment.text = std::move(text);
  segment.bbox = {x, y, w, h};
  segment.lineHeight = h;
  segment.confidence = 0.93f;
  return segment;
}

// A local engine that records the images it is given and answers `answer`.
struct FakeLocalEngine {
  std::mutex mutex;
  Result<std::vector<ocr::OcrSegment>> answer = std::vector<ocr::OcrSegment>{};
  std::vector<ocr::CaptureImage> images;
  bool panic = false;            // throw instead of answering
  int off_pool = 0;              // runs outside the blocking pool
  std::function<void()> hold;    // runs first, outside the lock: a slow recognition

  ocr::LocalRecognizer recognizer() {
    return {[this](shell::App&, const ocr::CaptureImage& image) -> Result<std::vector<ocr::OcrSegment>> {
      if (hold) hold();
      std::lock_guard lock(mutex);
      if (!async_runtime::on_blocking_thread()) ++off_pool;
      images.push_back(image);
      if (panic) throw std::runtime_error("recognizer \"broke\"");
      return answer;
    }};
  }
};

// Starts a headless application whose screen capture and local engine are the
// fakes, with exactly the windows `labels` (the configured "main" is destroyed
// when it is not listed).
inline std::unique_ptr<HeadlessApp> start_capture_app(std::shared_ptr<platform::ScreenCapture> capture,
                                                      FakeLocalEngine& engine, std::vector<std::string> labels) {
  auto app = std::make_unique<HeadlessApp>([capture, &engine, labels](shell::App& a) -> Status {
    a.manage<platform::ScreenCapture>(capture);
    a.manage<ocr::LocalRecognizer>(std::make_shared<ocr::LocalRecognizer>(engine.recognizer()));
    for (const auto& window : a.windows()) {
      if (std::find(labels.begin(), labels.end(), window->label()) == labels.end()) (void)window->destroy();
    }
    for (const auto& label : labels) {
      if (a.get_window(label)) continue;
      shell::WindowConfig config;
      config.label = label;
      if (auto made = a.create_window(config); !made.ok()) return Err{made.take_error()};
    }
    return {};
  });
  if (!app->start().ok()) return nullptr;
  app->shell->clear_records();
  return app;
}

// The lines of `output` that begin with "DEBUG: " (other writers may share the stream).
inline std::string debug_lines(const std::string& output) {
  std::string lines;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    end = end == std::string::npos ? output.size() : end + 1;
    if (output.compare(at, 7, "DEBUG: ") == 0) lines += output.substr(at, end - at);
    at = end;
  }
  return lines;
}

inline void set_setting(shell::App& app, const char* key, Json value) {
  auto store = store::open_settings_store(app);
  if (store.ok()) (*store)->set(key, std::move(value));
}

// Tells the window its scale factor changed, as the platform would.
inline void set_scale_factor(shell::headless::HeadlessShell& shell, const std::string& label, double scale) {
  shell::WindowEvent event;
  event.kind = shell::WindowEventKind::ScaleFactorChanged;
  event.scale_factor = scale;
  shell.send_window_event(label, event);
  shell.clear_records();
}

// The recorded requests of `kinds` as "kind label" and the events as "event name", in order.
inline std::vector<std::string> window_requests(const shell::headless::HeadlessShell& shell,
                                                std::initializer_list<const char*> kinds) {
  std::vector<std::string> out;
  for (const auto& record : shell.records()) {
    if (record.kind == "event") {
      out.push_back("event " + record.detail["event"].get<std::string>());
      continue;
    }
    for (const char* kind : kinds) {
      if (record.kind == kind) out.push_back(record.kind + " " + record.label);
    }
  }
  return out;
}

// The details ({"event", "payload", "payload_json"}) of the events named `name`.
inline std::vector<Json> events_named(const shell::headless::HeadlessShell& shell, const std::string& name) {
  std::vector<Json> out;
  for (const auto& record : shell.records_of("event")) {
    if (record.detail["event"] == name) out.push_back(record.detail);
  }
  return out;
}

inline std::vector<std::uint8_t> decode_base64(const std::string& text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int size = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(size) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
  return out;
}

// A PNG read back as RGBA; width 0 when it cannot be read.
inline ocr::CaptureImage decode_png(const std::vector<std::uint8_t>& png) {
  png_image read;
  std::memset(&read, 0, sizeof read);
  read.version = PNG_IMAGE_VERSION;
  ocr::CaptureImage image;
  if (!png_image_begin_read_from_memory(&read, png.data(), png.size())) return image;
  read.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(read));
  if (!png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr)) return image;
  return {read.width, read.height, std::move(pixels)};
}

}  // namespace pelu::testing
