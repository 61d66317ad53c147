// Fuzz target: the settings file as the store reads it at start. Whatever the
// file holds, loading never fails or crashes, and what the store then writes
// reads back as the same store.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz_support.h"
#include "store/settings_store.h"
#include "support/temp_dir.h"

using namespace pelu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // In memory where the machine has such a folder: a save syncs the disk.
  static testing::TempDir dir = [] {
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    return testing::TempDir();
  }();
  const auto file = dir.path() / store::kSettingsFileName;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto loaded = store::SettingsStore::load(file, std::chrono::hours(1));
  for (const char* key : {"target_lang", "tts_rate", "translation_history", "support_tickets", "keep_open"}) {
    (void)loaded->get(key);
  }
  const std::string written = loaded->serialize();
  Status saved = loaded->save();
  fuzz::check(saved.ok(), "save failed", saved.ok() ? "" : saved.error());
  auto again = store::SettingsStore::load(file, std::chrono::hours(1));
  fuzz::check(again->serialize() == written, "the written file reads back differently", written);
  Json parsed = Json::parse(written, nullptr, false);
  fuzz::check(parsed.is_object(), "the written file is no JSON object", written);
  return 0;
}
