/*
 * Finds the runtime library and models under folders fixed at build time, and gives tests scratch
 * folders and whole-file reads and writes. A static initializer fills ORT_DYLIB_PATH, and
 * have_runtime() later checks whatever path that variable holds, so one set from outside counts
 * too. The checks only ask whether files exist.
 */
#include "ocr_engine/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace ocr_engine::testing {
namespace {

// Must stay above runtime_env_set, whose initializer reads it through runtime_library(); statics
// here are initialized in order of definition.
const std::filesystem::path kThirdParty = PELU_THIRD_PARTY_DIR;

// Points the engine at the cached runtime before any test runs.
const bool runtime_env_set = [] {
  const char* current = std::getenv("ORT_DYLIB_PATH");
  // An empty variable counts as unset, so the overwrite flag must be 1 to replace it.
  if (current == nullptr || *current == '\0') setenv("ORT_DYLIB_PATH", runtime_library().c_str(), 1);
  return true;
}();

}  // namespace

std::filesystem::path runtime_library() { return kThirdParty / "onnxruntime" / "libonnxruntime.so.1"; }

bool have_runtime() {
  (void)runtime_env_set;
  const char* path = std::getenv("ORT_DYLIB_PATH");
  return path != nullptr && std::filesystem::exists(path);
}

std::filesystem::path real_model(const std::string& file_name) { return kThirdParty / "models" / file_name; }

bool have_real_models() {
  for (const char* name : {"ch_PP-OCRv4_det_infer.onnx", "ch_ppocr_mobile_v2.0_cls_infer.onnx",
                           "ch_PP-OCRv4_rec_infer.onnx", "ppocr_keys_v1.txt"}) {
    if (!std::filesystem::exists(real_model(name))) return false;
  }
  return true;
}

std::filesystem::path test_model(const std::string& name) {
  return std::filesystem::path(PELU_TEST_MODEL_DIR) / (name + ".onnx");
}

TempDir::TempDir() {
  std::random_device seed;
  std::ostringstream name;
  name << "ocr_engine_test_" << getpid() << '_' << std::hex << seed() << seed();
  path_ = std::filesystem::temp_directory_path() / name.str();
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives back owner rights a test may have taken from the folder, without which its entries could
  // not be removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void make_unreadable_file(const std::filesystem::path& path) {
  // Reading starts at address 0, where nothing is mapped, so it fails although opening works.
  std::filesystem::create_symlink("/proc/self/mem", path);
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace ocr_engine::testing
