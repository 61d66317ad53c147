// What the seven own-key providers share: the own-key client record, the
// translate, explain and suggest bodies (prompts.h) over each provider's
// `send_chat_request`, the chat-completions request and reply handling, and
// `strip_json_fences`. Used by the provider modules (openai.h ... zhipu.h)
// and by `create_byok_provider` (mod.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http_client.h"
#include "ai/mod.h"
#include "core/json.h"
#include "core/result.h"

namespace pelu::ai {

// The record every own-key client holds; never changed after construction.
struct ByokClient {
  std::string api_key;  // as the caller passed it
  std::string model;    // as the caller passed it
  std::shared_ptr<HttpClient> http_client;
};

class ByokProvider : public AiProvider {
 public:
  // `base_url` is the provider's API host setting (ProviderEndpoints).
  ByokProvider(ByokClient client, std::string base_url);

  Result<std::string> translate(std::string_view text, std::string_view source_lang,
                                std::string_view target_lang, std::string_view user_lang,
                                std::optional<std::string_view> tone,
                                std::optional<std::string_view> custom_prompt) const final;
  Result<std::string> explain(std::string_view text, std::string_view target_lang, std::string_view user_lang,
                              std::optional<std::string_view> hazard_context,
                              std::optional<std::string_view> tone,
                              std::optional<std::string_view> custom_prompt) const final;
  Result<std::string> suggest(std::string_view text, std::string_view target_text,
                              std::string_view target_lang, std::string_view user_lang,
                              std::optional<std::string_view> tone,
                              std::optional<std::string_view> custom_prompt) const final;

  // The request that `send_chat_request` sends: method, URL, headers in order, body.
  virtual HttpRequest build_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                         bool json_mode) const = 0;
  // One chat request; the answer text (cut to kAiAnswerLimit code points with
  // its note, reply_limits.h) with code fences removed, or one of the
  // provider's error texts ("{Name} Network Error: ...", "{Name} JSON Error
  // (status): ...", "{Name} API Error (status): ...").
  virtual Result<std::string> send_chat_request(std::string_view system_prompt, std::string_view user_prompt,
                                                bool json_mode) const = 0;

  const ByokClient& client() const { return client_; }

 protected:
  // The base URL (trailing "/" removed) followed by `path`.
  std::string endpoint_url(std::string_view path) const;

 private:
  // `send_chat_request`, with the key (as given and as written in a URL)
  // taken out of its error texts: some providers quote it back.
  Result<std::string> send_without_key(std::string_view system_prompt, std::string_view user_prompt,
                                       bool json_mode) const;

  ByokClient client_;
  std::string base_url_;
};

// Reads the answer of a 2xx JSON reply; the empty text when it is not there.
using AnswerReader = std::string (*)(const Json& reply);
// Reads the provider's message of a non-2xx JSON reply; none when it names none.
using MessageReader = std::optional<std::string> (*)(const Json& reply);

// choices[0].message.content when it is a JSON string.
std::string read_completion_answer(const Json& reply);
// error.message when it is a JSON string.
std::optional<std::string> read_error_message(const Json& reply);

// The chat-completions body: model, messages (system, user), max_tokens 4096,
// temperature 0.3 when asked, and response_format json_object in json mode.
Json chat_completions_body(std::string_view model, std::string_view system_prompt,
                           std::string_view user_prompt, bool json_mode, bool with_temperature);

// A POST with "Authorization: Bearer <key>" and "Content-Type: application/json".
HttpRequest bearer_json_request(std::string url, std::string_view api_key, const Json& body);

// Sends the request and turns the reply into the answer (cut to
// kAiAnswerLimit code points with its note, then fences removed) or the error
// texts of the provider named `display_name`.
Result<std::string> run_chat_request(const HttpClient& http, std::string_view display_name,
                                     const HttpRequest& request, AnswerReader read_answer,
                                     MessageReader read_message);
// The answer or the error texts of one reply that arrived (the part of
// `run_chat_request` after the send).
Result<std::string> read_chat_reply(std::string_view display_name, const HttpReply& reply, AnswerReader read_answer,
                                    MessageReader read_message);

// Removes every "```json", then every "```", then Unicode white space at both ends.
std::string strip_json_fences(std::string_view text);

// Compact JSON text; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string dump_json(const Json& value);

}  // namespace pelu::ai
