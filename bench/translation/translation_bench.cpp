// Chunking and merging of a long text, as translate_text does for a
// 50,000-character input.
#include <benchmark/benchmark.h>

#include "ai/chunking.h"
#include "core/json.h"

namespace {

// A sentence is 64 characters, so a full paragraph is 8 * 64 + 2 = 514. After 97 paragraphs
// (49858) three more sentences and a break reach 50052, which substr cuts to exactly 50000, in
// mid-sentence.
std::string long_text() {
  std::string text;
  const std::string sentence = "The quick brown fox jumps over the lazy dog near the riverbank. ";
  while (text.size() < 50000) {
    for (int i = 0; i < 8 && text.size() < 50000; ++i) text += sentence;
    text += "\n\n";
  }
  return text.substr(0, 50000);
}

void BM_ChunkText(benchmark::State& state) {
  const std::string text = long_text();
  for (auto _ : state) benchmark::DoNotOptimize(pelu::ai::chunk_text(text, state.range(0)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Against 514-character paragraphs, 6000 has room for eleven (5654), while 500 is less than one.
BENCHMARK(BM_ChunkText)->Arg(6000)->Arg(500);

// The answers are built before the timed loop, one per chunk in the same order. Each repeats the
// keyword "fox", so with several chunks the merge meets duplicates.
void BM_MergeChunkResults(benchmark::State& state) {
  auto chunks = pelu::ai::chunk_text(long_text(), state.range(0));
  std::vector<std::string> answers;
  for (const auto& chunk : chunks) {
    answers.push_back(pelu::Json{{"translation", chunk},
                                 {"detected_source_lang", "English"},
                                 {"hazard_score", 1},
                                 {"hazard_reason", nullptr},
                                 {"keywords", pelu::Json::array({{{"word", "fox"}, {"definition", "an animal"}}})}}
                          .dump());
  }
  for (auto _ : state) benchmark::DoNotOptimize(pelu::ai::merge_chunk_results(chunks, answers));
  state.counters["chunks"] = static_cast<double>(chunks.size());
}
BENCHMARK(BM_MergeChunkResults)->Arg(6000)->Arg(500);

}  // namespace

BENCHMARK_MAIN();
