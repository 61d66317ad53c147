// The fixture of the tests on the real PP-OCRv4 models: one engine for the
// test process, built as the program builds it (its heap policy set first),
// skipped when the models or the font are missing.
#pragma once

#include <gtest/gtest.h>

#include "ocr_engine/allocator.h"
#include "ocr_engine/engine.h"
#include "ocr_engine/support/real_engine.h"
#include "ocr_engine/support/render.h"
#include "ocr_engine/test_support.h"

namespace ocr_engine::testing {

class RealEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OCR_REQUIRE_REAL_MODELS();
    if (!have_font()) GTEST_SKIP() << "DejaVu Sans not installed";
    if (!engine_) {
      keep_model_memory_in_heap();
      auto built = build_ocr_engine(pp_ocr_v4_config(real_model("").parent_path()));
      ASSERT_TRUE(built.ok()) << built.error().alternate();
      engine_ = new OcrEngine(std::move(built).value());
    }
  }
  inline static OcrEngine* engine_ = nullptr;
};

}  // namespace ocr_engine::testing
