/*
 * Sends chat prompts to the Groq chat completions endpoint by joining the shared body builder,
 * bearer request and reply readers with this provider's path and label and the client's model and
 * key.
 */
#include "ai/groq.h"

namespace pelu::ai {

HttpRequest GroqProvider::build_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                             bool json_mode) const {
  const Json body = chat_completions_body(client().model, system_prompt, user_prompt, json_mode, false);
  return bearer_json_request(endpoint_url("/openai/v1/chat/completions"), client().api_key, body);
}

Result<std::string> GroqProvider::send_chat_request(std::string_view system_prompt,
                                                    std::string_view user_prompt, bool json_mode) const {
  // http_client is dereferenced here, so it must be set.
  return run_chat_request(*client().http_client, "Groq",
                          build_chat_request(system_prompt, user_prompt, json_mode), &read_completion_answer,
                          &read_error_message);
}

}  // namespace pelu::ai
