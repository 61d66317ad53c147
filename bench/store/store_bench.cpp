// The settings store with 100 full-size history entries (about 10 KiB each:
// 2000-character source and translation, ten keywords with definitions and
// synonyms, a 3000-character explanation, 2000 characters of suggestions).
//
//   build/bench/store/bench_store [--benchmark_filter=...]
//
// The file goes to a fresh folder under the system's temporary folder, so the
// save figures include the flush to that disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "store/settings_store.h"

namespace {

using pelu::Json;
using pelu::store::SettingsStore;

Json full_entry(int i) {
  Json keywords = Json::array();
  for (int k = 0; k < 10; ++k) {
    keywords.push_back(Json{{"word", "word" + std::to_string(k)},
                            {"definition", std::string(160, 'd')},
                            {"synonyms", Json::array({"alpha", "beta", "gamma", "delta"})}});
  }
  return Json{{"id", "3f6c1e2a-0000-4000-8000-" + std::to_string(100000000000 + i)},
              {"source_text", std::string(2000, 's')},
              {"translated_text", std::string(2000, 't')},
              {"target_lang", "French"},
              {"tone", "natural"},
              {"model", "gemini-3-flash-preview"},
              {"keywords", keywords},
              {"created_at", "2026-12-15T23:00:00.000Z"},
              {"explanation", std::string(3000, 'e')},
              {"suggestions", std::string(2000, 'g')}};
}

struct Fixture {
  std::filesystem::path folder;
  std::shared_ptr<SettingsStore> store;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelu-bench-store-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    // No delayed write during the measurement: only the explicit saves write.
    store = SettingsStore::load(folder / "kalm_focus.json", std::chrono::hours(1));
    Json history = Json::array();
    for (int i = 0; i < 100; ++i) history.push_back(full_entry(i));
    store->set("target_lang", "French");
    store->set("tts_rate", 1.0);
    store->set("translation_history", history);
    (void)store->save();
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_Save(benchmark::State& state) {
  auto& store = *fixture().store;
  for (auto _ : state) {
    auto status = store.save();
    benchmark::DoNotOptimize(status);
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(store.file()));
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

void BM_Serialize(benchmark::State& state) {
  auto& store = *fixture().store;
  for (auto _ : state) benchmark::DoNotOptimize(store.serialize());
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

void BM_GetSetting(benchmark::State& state) {
  auto& store = *fixture().store;
  for (auto _ : state) benchmark::DoNotOptimize(store.get("target_lang"));
}
BENCHMARK(BM_GetSetting);

void BM_SetSetting(benchmark::State& state) {
  auto& store = *fixture().store;
  for (auto _ : state) store.set("target_lang", "German");
}
BENCHMARK(BM_SetSetting);

void BM_GetHistory(benchmark::State& state) {
  auto& store = *fixture().store;
  for (auto _ : state) benchmark::DoNotOptimize(store.get("translation_history"));
}
BENCHMARK(BM_GetHistory)->Unit(benchmark::kMicrosecond);

// What add_to_local_history does in memory: read the list, insert, cut, set.
void BM_AddHistoryEntryInMemory(benchmark::State& state) {
  auto& store = *fixture().store;
  Json entry = full_entry(1000);
  for (auto _ : state) {
    Json list = *store.get("translation_history");
    list.insert(list.begin(), entry);
    list.erase(list.begin() + 100, list.end());
    store.set("translation_history", std::move(list));
  }
}
BENCHMARK(BM_AddHistoryEntryInMemory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
