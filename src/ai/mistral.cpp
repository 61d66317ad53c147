/*
 * Sends one chat completion through the shared helpers: the body builder and bearer request make
 * the call, and run_chat_request hands the reply to one reader for the answer and another for the
 * error text.
 */
#include "ai/mistral.h"

namespace pelu::ai {
namespace {

// error.message, else the top-level "message", else "detail"; each only as a JSON string.
std::optional<std::string> read_mistral_message(const Json& reply) {
  if (auto message = read_error_message(reply)) return message;
  // A reply that is an array or a bare string has no keys to search.
  if (!reply.is_object()) return std::nullopt;
  for (const char* key : {"message", "detail"}) {
    const auto found = reply.find(key);
    // A key with another type is passed over: {"message": 5, "detail": "x"} gives "x".
    if (found != reply.end() && found->is_string()) return found->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

HttpRequest MistralProvider::build_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                                bool json_mode) const {
  const Json body = chat_completions_body(client().model, system_prompt, user_prompt, json_mode, false);
  return bearer_json_request(endpoint_url("/v1/chat/completions"), client().api_key, body);
}

Result<std::string> MistralProvider::send_chat_request(std::string_view system_prompt,
                                                       std::string_view user_prompt, bool json_mode) const {
  return run_chat_request(*client().http_client, "Mistral",
                          build_chat_request(system_prompt, user_prompt, json_mode), &read_completion_answer,
                          &read_mistral_message);
}

}  // namespace pelu::ai
