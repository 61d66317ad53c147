// Fuzz target: the hosted proxy's reply. The first line is the HTTP status,
// the rest the body. Every reply gives the result text or a short text for
// the user; nothing throws.
#include "ai/supabase_proxy.h"
#include "fuzz_support.h"

using namespace pelu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ai::HttpReply reply = fuzz::reply_from(fuzz::as_text(data, size));
  auto result = ai::read_proxy_reply(reply);
  if (!result.ok()) fuzz::check(!result.error().empty(), "an empty error text");
  return 0;
}
