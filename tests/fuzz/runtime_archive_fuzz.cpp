// Fuzz target: the runtime archive (.tgz) as the OCR runtime's installer
// reads it once its digest matched. The input is the archive; its digest,
// and the digest of the library read out of it, are taken as the pinned
// ones so that every archive reaches the reader and the write. Whatever
// names and types the entries have, the model folder then holds the library
// alone (exactly the bytes read) or nothing, no ".part" stays, and nothing
// is written beside the folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "ai/ocr/ort_runtime.h"
#include "fuzz_support.h"
#include "ocr_engine/catalogue.h"
#include "support/temp_dir.h"

using namespace pelu;
namespace fs = std::filesystem;

namespace {

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The model folder one level down, so that a write beside it shows.
  static testing::TempDir root = [] {
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    return testing::TempDir();
  }();
  const fs::path folder = root.path() / "models";
  const fs::path destination = folder / ocr::kRuntimeLibraryFileName;
  fs::create_directories(folder);

  const std::string archive(fuzz::as_text(data, size));
  ocr::OrtDownloadSettings settings;
  settings.library_limit = 1 << 20;  // the real limit's checks, at a size the runs can afford
  auto library = ocr::extract_runtime_library(archive, settings.library_limit);
  if (!library.ok()) fuzz::check(!library.error().empty(), "an empty error text");
  settings.archive_sha256 = ocr_engine::sha256_hex(archive);
  settings.library_sha256 = ocr_engine::sha256_hex(library.ok() ? *library : std::string());

  Status installed = ocr::install_runtime_archive(destination, archive, settings);
  fuzz::check(installed.ok() == library.ok(), "the install and the reader disagree",
              installed.ok() ? "" : installed.error());
  fuzz::check(listing(root.path()) == std::set<std::string>{"models"}, "a file beside the model folder");
  if (installed.ok()) {
    fuzz::check(listing(folder) == std::set<std::string>{ocr::kRuntimeLibraryFileName},
                "the model folder holds more than the library");
    std::ifstream in(destination, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::check(written == *library, "the library written differs from the one read");
    fs::remove(destination);
  } else {
    fuzz::check(listing(folder).empty(), "a failed install left a file");
  }
  return 0;
}
