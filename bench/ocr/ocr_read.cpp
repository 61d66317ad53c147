// Reads every scene of a scenes.json folder (the layout ocr_bench and
// make_sets.py write) through the capture road at one thread, and writes
// what was read and the thread's CPU time per scene as JSON:
//
//   ocr_read SCENES_DIR OUT_JSON
//
// {"road": ..., "scenes": {"<name>": {"lines": [...], "cpu_ms": ...}}}. It
// uses only the engine's public run, so that the same file builds against
// an earlier tree of the engine (bench/ocr/roads compares them); such a tree
// without the capture road's options names its own with -DOCR_READ_ROAD=...
#include <png.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ocr_engine/ocr.h"
#include "ocr_engine/support/real_engine.h"

#ifndef OCR_READ_ROAD
#define OCR_READ_ROAD ocr_engine::kCaptureRoad
#endif

namespace {

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool read_png(const std::filesystem::path& path, ocr_engine::RgbImage& image) {
  png_image in{};
  in.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&in, path.c_str())) return false;
  in.format = PNG_FORMAT_RGB;
  image.width = in.width;
  image.height = in.height;
  image.pixels.assign(PNG_IMAGE_SIZE(in), 0);
  const bool ok = png_image_finish_read(&in, nullptr, image.pixels.data(), 0, nullptr) != 0;
  png_image_free(&in);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ocr_read SCENES_DIR OUT_JSON\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::filesystem::path third_party = PELU_THIRD_PARTY_DIR;
  if (!std::getenv("ORT_DYLIB_PATH")) {
    const auto lib = third_party / "onnxruntime" / "libonnxruntime.so.1";
    setenv("ORT_DYLIB_PATH", lib.c_str(), 1);
  }
  ocr_engine::OcrConfig config = ocr_engine::testing::pp_ocr_v4_config(third_party / "models");
  config.inference.intra_threads = 1;
  auto made = ocr_engine::build_ocr_engine(std::move(config));
  if (!made.ok()) {
    std::fprintf(stderr, "ocr_read: %s\n", made.error().plain().c_str());
    return 1;
  }
  const auto engine = std::make_unique<ocr_engine::OcrEngine>(std::move(made).value());
  std::ifstream list_file(dir / "scenes.json");
  const nlohmann::json list = nlohmann::json::parse(list_file, nullptr, false);
  if (list.is_discarded() || !list.contains("scenes")) {
    std::fprintf(stderr, "ocr_read: no scenes in %s\n", (dir / "scenes.json").c_str());
    return 1;
  }
  nlohmann::json scenes = nlohmann::json::object();
  for (const auto& scene : list["scenes"]) {
    const std::string name = scene["name"];
    ocr_engine::RgbImage image;
    if (!read_png(dir / scene["file"].get<std::string>(), image)) {
      std::fprintf(stderr, "ocr_read: cannot read %s\n", name.c_str());
      return 1;
    }
    ocr_engine::OcrCancelToken token;
    (void)ocr_engine::run_ocr(*engine, image, token, OCR_READ_ROAD);  // the first run of a shape is slower
    const double start = thread_cpu_ms();
    auto out = ocr_engine::run_ocr(*engine, image, token, OCR_READ_ROAD);
    const double cpu_ms = thread_cpu_ms() - start;
    if (!out.ok()) {
      std::fprintf(stderr, "ocr_read: %s: %s\n", name.c_str(), out.error().plain().c_str());
      return 1;
    }
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& item : out->items) lines.push_back(item.text);
    scenes[name] = {{"lines", lines}, {"cpu_ms", cpu_ms}};
  }
  std::ofstream(argv[2]) << nlohmann::json{{"scenes", scenes}}.dump(1) << '\n';
  return 0;
}
