/*
 * Sends one chat to OpenRouter through the same shared helpers as the OpenAI client, with a
 * different path, no temperature and two additional headers. The referer given at construction is
 * stored and goes out with each request built.
 */
#include "ai/openrouter.h"

#include <utility>

namespace pelu::ai {

OpenRouterProvider::OpenRouterProvider(ByokClient client, std::string base_url, std::string referer)
    : ByokProvider(std::move(client), std::move(base_url)), referer_(std::move(referer)) {}

HttpRequest OpenRouterProvider::build_chat_request(std::string_view system_prompt,
                                                   std::string_view user_prompt, bool json_mode) const {
  const Json body = chat_completions_body(client().model, system_prompt, user_prompt, json_mode, false);
  HttpRequest request = bearer_json_request(endpoint_url("/api/v1/chat/completions"), client().api_key, body);
  // Appended after the shared builder has made the request, so the headers it set stay in place.
  request.headers.push_back({"HTTP-Referer", referer_});
  request.headers.push_back({"X-Title", "Pelu"});
  return request;
}

Result<std::string> OpenRouterProvider::send_chat_request(std::string_view system_prompt,
                                                          std::string_view user_prompt,
                                                          bool json_mode) const {
  // Needs a set HTTP client, since the pointer is dereferenced without a test.
  return run_chat_request(*client().http_client, "OpenRouter",
                          build_chat_request(system_prompt, user_prompt, json_mode), &read_completion_answer,
                          &read_error_message);
}

}  // namespace pelu::ai
