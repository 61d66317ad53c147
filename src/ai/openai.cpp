/*
 * Sends one chat to OpenAI by composing shared helpers: a completions body, a bearer-key request
 * around it, and a run that is handed the readers for answer and error.
 */
#include "ai/openai.h"

namespace pelu::ai {

HttpRequest OpenAiProvider::build_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                               bool json_mode) const {
  // The final true differs from OpenRouter's false, where no temperature is sent.
  const Json body = chat_completions_body(client().model, system_prompt, user_prompt, json_mode, true);
  return bearer_json_request(endpoint_url("/v1/chat/completions"), client().api_key, body);
}

Result<std::string> OpenAiProvider::send_chat_request(std::string_view system_prompt,
                                                      std::string_view user_prompt, bool json_mode) const {
  // The HTTP client is dereferenced untested, so it must be set.
  return run_chat_request(*client().http_client, "OpenAI",
                          build_chat_request(system_prompt, user_prompt, json_mode), &read_completion_answer,
                          &read_error_message);
}

}  // namespace pelu::ai
