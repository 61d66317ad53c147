// Fuzz target: the readers of the own-key providers' replies. The first line
// is the HTTP status, the rest the body. Every reply gives an answer or one of
// the provider's error texts; nothing throws.
#include "ai/chat.h"
#include "fuzz_support.h"

using namespace pelu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ai::HttpReply reply = fuzz::reply_from(fuzz::as_text(data, size));
  auto result = ai::read_chat_reply("OpenAI", reply, &ai::read_completion_answer, &ai::read_error_message);
  if (!result.ok()) fuzz::check(result.error().rfind("OpenAI ", 0) == 0, "error without the provider's name");

  Json parsed = parse_json_or_discarded(reply.body);
  (void)ai::read_completion_answer(parsed);
  (void)ai::read_error_message(parsed);
  (void)ai::dump_json(parsed);
  std::string stripped = ai::strip_json_fences(reply.body);
  fuzz::check(stripped.find("```") == std::string::npos, "a fence survived stripping", stripped);
  return 0;
}
