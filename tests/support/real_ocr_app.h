// The fixture of the OCR service tests on the real engine: a headless
// application whose resource folder links the PP-OCRv4 files of the
// third-party cache under the catalogue's names, with the engine state reset
// and no memory watcher; skipped when the font or a cache file is missing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ai/ocr/capture_image.h"
#include "ai/ocr/engine_slot.h"
#include "ocr_engine/support/render.h"
#include "support/headless_app.h"
#include "support/ocr_resources.h"

namespace pelu::testing {

// A rendered RGB image as the capture roads get a screen's pixels (RGBA).
inline ocr::CaptureImage capture_image_of(const ocr_engine::RgbImage& rgb) {
  ocr::CaptureImage image{rgb.width, rgb.height, std::vector<std::uint8_t>(std::size_t{rgb.width} * rgb.height * 4, 255)};
  for (std::size_t i = 0; i < std::size_t{rgb.width} * rgb.height; ++i) {
    std::copy_n(&rgb.pixels[i * 3], 3, &image.pixels[i * 4]);
  }
  return image;
}

class RealOcrAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ocr_engine::testing::have_font()) GTEST_SKIP() << "no DejaVu font";
    if (auto missing = link_ocr_resources(PELU_THIRD_PARTY_DIR, dir.path() / "program")) {
      GTEST_SKIP() << "run scripts/fetch-onnxruntime: " << *missing << " is missing";
    }
    ocr::reset_ocr_engine_state();
    ocr::OcrLifecycleHooks hooks;
    hooks.start_thread = [](const char*, std::function<void()>) { return true; };  // no watcher in these tests
    ocr::set_lifecycle_hooks(hooks);
    shell::headless::Options options;
    options.paths.resource_dir = dir.path() / "program";
    app = std::make_unique<HeadlessApp>(shell::SetupHandler{}, options);
  }
  void TearDown() override {
    app.reset();
    ocr::reset_ocr_engine_state();
  }

  TempDir dir;
  std::unique_ptr<HeadlessApp> app;
};

}  // namespace pelu::testing
