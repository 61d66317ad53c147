// The OCR resource folder of a program, for tests and benchmarks that run the
// real engine: links into the third-party cache (filled by
// scripts/fetch-onnxruntime) under the file names the program looks for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace pelu::testing {

// Makes `program_dir`/resources/ocr-v6 with links to the cache's runtime
// library and models. Returns the first cache file (relative to
// `third_party`) that is missing, before anything is linked; nothing when all
// were linked.
inline std::optional<std::string> link_ocr_resources(const std::filesystem::path& third_party,
                                                     const std::filesystem::path& program_dir) {
  const std::pair<const char*, const char*> files[] = {
      {"onnxruntime/libonnxruntime.so.1", "libonnxruntime.so.1"},
      {"models/ch_PP-OCRv4_det_infer.onnx", "PP-OCRv6_det_small.onnx"},
      {"models/ch_ppocr_mobile_v2.0_cls_infer.onnx", "ch_ppocr_mobile_v2.0_cls_mobile.onnx"},
      {"models/ch_PP-OCRv4_rec_infer.onnx", "PP-OCRv6_rec_small.onnx"},
      {"models/ppocr_keys_v1.txt", "ppocrv6_dict.txt"},
  };
  for (const auto& [from, to] : files) {
    if (!std::filesystem::exists(third_party / from)) return from;
  }
  const std::filesystem::path resources = program_dir / "resources" / "ocr-v6";
  std::filesystem::create_directories(resources);
  for (const auto& [from, to] : files) std::filesystem::create_symlink(third_party / from, resources / to);
  return std::nullopt;
}

}  // namespace pelu::testing
