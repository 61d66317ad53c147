// Shared helpers of the OCR engine tests: where the real ONNX Runtime library
// and PP-OCRv4 models live (fetched by scripts/fetch-onnxruntime), where the
// generated tiny models are, and temporary folders.
#pragma once

#include <filesystem>
#include <string>

namespace ocr_engine::testing {

// The ONNX Runtime library of the third-party cache. The test binary points
// ORT_DYLIB_PATH at it before any test runs (unless the variable is set).
std::filesystem::path runtime_library();
bool have_runtime();

// A real PP-OCRv4 file of the third-party cache, e.g. "ch_PP-OCRv4_det_infer.onnx".
std::filesystem::path real_model(const std::string& file_name);
bool have_real_models();

// A tiny generated model, e.g. "identity" for identity.onnx.
std::filesystem::path test_model(const std::string& name);

// A fresh empty folder, removed again when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
// Makes `path` a file that opens but whose every read fails with an
// input/output error (a link to the reading process's own memory).
void make_unreadable_file(const std::filesystem::path& path);
std::string read_file(const std::filesystem::path& path);

}  // namespace ocr_engine::testing

#define OCR_REQUIRE_RUNTIME()                                                                          \
  do {                                                                                                 \
    if (!::ocr_engine::testing::have_runtime()) GTEST_SKIP() << "ONNX Runtime library not installed"; \
  } while (0)

#define OCR_REQUIRE_REAL_MODELS()                                                                    \
  do {                                                                                               \
    OCR_REQUIRE_RUNTIME();                                                                           \
    if (!::ocr_engine::testing::have_real_models()) GTEST_SKIP() << "PP-OCRv4 models not installed"; \
  } while (0)
