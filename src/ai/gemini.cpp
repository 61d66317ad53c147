/*
 * Turns a system and a user prompt into a generateContent request and picks the answer text out of
 * the reply. build_chat_request makes the URL and the JSON body, and send_chat_request hands that
 * request to run_chat_request together with the functions that read the answer and the error text.
 * Model, key and HTTP client all come from client().
 */
#include "ai/gemini.h"

namespace pelu::ai {
namespace {

// candidates[0].content.parts[0].text when it is a JSON string.
std::string read_gemini_answer(const Json& reply) {
  if (!reply.is_object()) return {};
  const auto candidates = reply.find("candidates");
  // The test for an empty array is needed because indexing a const Json array out of range is
  // undefined. Each failed check returns an empty string, so a caller cannot tell a misshapen
  // reply from an empty answer.
  if (candidates == reply.end() || !candidates->is_array() || candidates->empty()) return {};
  const Json& first = (*candidates)[0];
  if (!first.is_object()) return {};
  const auto content = first.find("content");
  if (content == first.end() || !content->is_object()) return {};
  const auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array() || parts->empty()) return {};
  const Json& part = (*parts)[0];
  if (!part.is_object()) return {};
  const auto text = part.find("text");
  if (text == part.end() || !text->is_string()) return {};
  return text->get<std::string>();
}

}  // namespace

HttpRequest GeminiProvider::build_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                               bool json_mode) const {
  Json body = Json::object();
  body["contents"] =
      Json::array({Json{{"role", "user"}, {"parts", Json::array({Json{{"text", user_prompt}}})}}});
  if (!system_prompt.empty()) {
    body["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", system_prompt}}})}};
  }
  body["generationConfig"] = json_mode
                                 ? Json{{"responseMimeType", "application/json"}, {"maxOutputTokens", 4096}}
                                 : Json{{"maxOutputTokens", 4096}};

  // Encoded, so that a "?", "#", "/" or "&" in the model or the key cannot
  // change the request.
  HttpRequest request;
  // A model "a/b" becomes "a%2Fb" and so stays one path segment.
  request.url = endpoint_url("/v1beta/models/" + percent_encode(client().model) +
                             ":generateContent?key=" + percent_encode(client().api_key));
  request.headers = {{"Content-Type", "application/json"}};
  request.body = dump_json(body);
  return request;
}

Result<std::string> GeminiProvider::send_chat_request(std::string_view system_prompt,
                                                      std::string_view user_prompt, bool json_mode) const {
  // http_client is dereferenced here, so it must be set before a request is sent.
  return run_chat_request(*client().http_client, "Gemini",
                          build_chat_request(system_prompt, user_prompt, json_mode), &read_gemini_answer,
                          &read_error_message);
}

}  // namespace pelu::ai
