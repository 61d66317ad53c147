// Fuzz target: cutting a text into chunks and merging the chunks' answers.
// The first byte picks the token budget; the text and the answers are the
// rest, the answers after a NUL byte, one per line. Chunks joined give the
// text back byte for byte; the merge answers JSON text or its error.
#include "ai/chunking.h"
#include "core/json.h"
#include "fuzz_support.h"

using namespace pelu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t budget = 1 + data[0] % 64;
  std::string_view rest = fuzz::as_text(data + 1, size - 1);
  std::string_view text = rest, answers_text;
  if (auto nul = rest.find('\0'); nul != std::string_view::npos) {
    text = rest.substr(0, nul);
    answers_text = rest.substr(nul + 1);
  }
  (void)ai::estimate_tokens(text);
  std::vector<std::string> chunks = ai::chunk_text(text, budget);
  std::string joined;
  for (const auto& chunk : chunks) joined += chunk;
  fuzz::check(joined == text, "the chunks do not give the text back");

  std::vector<std::string> answers;
  while (!answers_text.empty() && answers.size() < chunks.size()) {
    auto [line, more] = fuzz::first_line(answers_text);
    answers.emplace_back(line);
    answers_text = more;
  }
  answers.resize(chunks.size());
  auto merged = ai::merge_chunk_results(chunks, answers);
  if (merged.ok()) {
    fuzz::check(!Json::parse(merged.value(), nullptr, false).is_discarded(), "the merge is no JSON", merged.value());
  } else {
    fuzz::check(merged.error().part < chunks.size(), "the error names a part that does not exist");
    (void)merged.error().message();
  }
  return 0;
}
