/*
 * Turns translate, explain and suggest calls into chat requests and the replies into plain text or
 * a readable error. Each of the three builds a system and a user prompt and passes them through
 * send_without_key to the provider's own send_chat_request. The free functions below are the steps
 * such an override can use: build the JSON body, wrap it in a request, send it, then read the
 * reply. Failures travel as Err values whose text starts with the provider's display name.
 */
#include "ai/chat.h"

#include <utility>

#include "ai/prompts.h"
#include "ai/reply_limits.h"
#include "ai/text_util.h"
#include "core/redact.h"
#include "core/text.h"

namespace pelu::ai {
namespace {

// `text` without any occurrence of `needle`, in one pass.
std::string erase_all(std::string_view text, std::string_view needle) {
  // `needle` must not be empty: `from` would never advance and the loop would not end.
  std::string kept;
  kept.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, from)) {
    kept.append(text, from, pos - from);
    from = pos + needle.size();
  }
  kept.append(text, from);
  return kept;
}

// The parsed body, or the description of why it is not JSON.
Result<Json> parse_body(const HttpReply& reply) {
  // A body that could not be read is reported before any parsing, and the caller words it like a
  // parse failure.
  if (reply.body_error) return Err{*reply.body_error};
  try {
    return parse_json(reply.body);
  } catch (const Json::exception& error) {
    return Err{std::string("error decoding response body: ") + error.what()};
  }
}

}  // namespace

ByokProvider::ByokProvider(ByokClient client, std::string base_url)
    : client_(std::move(client)), base_url_(std::move(base_url)) {
  // A client record without an HTTP client gets a default one here, so the pointer is filled
  // before a provider sends.
  if (!client_.http_client) client_.http_client = build_ai_http_client();
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

std::string ByokProvider::endpoint_url(std::string_view path) const {
  // The constructor has stripped trailing slashes, so `path` has to bring its own leading one.
  return base_url_ + std::string(path);
}

Result<std::string> ByokProvider::translate(std::string_view text, std::string_view source_lang,
                                            std::string_view target_lang, std::string_view user_lang,
                                            std::optional<std::string_view> tone,
                                            std::optional<std::string_view> custom_prompt) const {
  // Tone and custom prompt go into both prompts here; explain and suggest put them in the system
  // prompt only.
  const std::string system_prompt = build_style_instructions(TRANSLATE_SYSTEM_PROMPT, tone, custom_prompt);
  const std::string user_prompt =
      build_translate_prompt(text, source_lang, target_lang, user_lang, tone, custom_prompt);
  return send_without_key(system_prompt, user_prompt, true);
}

Result<std::string> ByokProvider::explain(std::string_view text, std::string_view target_lang,
                                          std::string_view user_lang, std::optional<std::string_view>,
                                          std::optional<std::string_view> tone,
                                          std::optional<std::string_view> custom_prompt) const {
  // The hazard context is for the hosted proxy; the own-key prompts do not use it.
  const std::string system_prompt = build_style_instructions(EXPLAIN_SYSTEM_PROMPT, tone, custom_prompt);
  return send_without_key(system_prompt, build_explain_prompt(text, target_lang, user_lang), true);
}

Result<std::string> ByokProvider::suggest(std::string_view text, std::string_view target_text,
                                          std::string_view target_lang, std::string_view user_lang,
                                          std::optional<std::string_view> tone,
                                          std::optional<std::string_view> custom_prompt) const {
  const std::string system_prompt = build_style_instructions(SUGGEST_SYSTEM_PROMPT, tone, custom_prompt);
  return send_without_key(system_prompt, build_suggest_prompt(text, target_text, target_lang, user_lang),
                           true);
}

Result<std::string> ByokProvider::send_without_key(std::string_view system_prompt, std::string_view user_prompt,
                                                   bool json_mode) const {
  // The three prompt methods all come through here, so the key is removed in one place. A
  // successful answer is returned untouched; only error text is scrubbed.
  auto answer = send_chat_request(system_prompt, user_prompt, json_mode);
  if (answer.ok()) return answer;
  return Err{redact::remove_secret(answer.error(), client_.api_key)};
}

// Each level is type-checked before the next lookup, so a reply of an unexpected form yields empty
// text instead of an exception. read_chat_reply does not treat that as an error.
std::string read_completion_answer(const Json& reply) {
  if (!reply.is_object()) return {};
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return {};
  // The emptiness check above must come first, because indexing a const array out of range is
  // undefined. Further choices are ignored.
  const Json& first = (*choices)[0];
  if (!first.is_object()) return {};
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return {};
  const auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return {};
  return content->get<std::string>();
}

// None makes read_chat_reply fall back to its "Unknown ... Error" text; an empty message string
// still counts as a message and is kept.
std::optional<std::string> read_error_message(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto error = reply.find("error");
  if (error == reply.end() || !error->is_object()) return std::nullopt;
  const auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

Json chat_completions_body(std::string_view model, std::string_view system_prompt,
                           std::string_view user_prompt, bool json_mode, bool with_temperature) {
  Json body = Json::object();
  body["model"] = model;
  // A braced list of pairs that each begin with a string becomes a JSON object, while Json::array
  // fixes the outer list as an array.
  body["messages"] = Json::array({Json{{"role", "system"}, {"content", system_prompt}},
                                  Json{{"role", "user"}, {"content", user_prompt}}});
  body["max_tokens"] = 4096;
  // Optional settings are left out entirely when not wanted, rather than sent as null.
  if (with_temperature) body["temperature"] = 0.3;
  if (json_mode) body["response_format"] = Json{{"type", "json_object"}};
  return body;
}

HttpRequest bearer_json_request(std::string url, std::string_view api_key, const Json& body) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer " + std::string(api_key)},
                     {"Content-Type", "application/json"}};
  // Going through dump_json keeps a prompt with broken UTF-8 from throwing here.
  request.body = dump_json(body);
  return request;
}

Result<std::string> run_chat_request(const HttpClient& http, std::string_view display_name,
                                     const HttpRequest& request, AnswerReader read_answer,
                                     MessageReader read_message) {
  auto reply = http.send(request);
  // Only a failed send ends here. A reply with an error status still counts as arrived and goes on
  // to read_chat_reply.
  if (!reply.ok()) return Err{std::string(display_name) + " Network Error: " + reply.error()};
  return read_chat_reply(display_name, *reply, read_answer, read_message);
}

Result<std::string> read_chat_reply(std::string_view display_name, const HttpReply& reply, AnswerReader read_answer,
                                    MessageReader read_message) {
  const std::string name(display_name);
  const std::string status = status_text(reply.status);
  // Parsing precedes the status check, so a 502 with an HTML page is reported as a JSON error
  // carrying that status, not as an API error.
  auto parsed = parse_body(reply);
  if (!parsed.ok()) return Err{name + " JSON Error (" + status + "): " + parsed.error()};
  if (reply.status >= 200 && reply.status <= 299) {
    // The answer is cut before the fences go, so fence characters count towards the limit. If the
    // cut drops the closing fence, the opening one is still removed, since markers need no
    // partner.
    return strip_json_fences(cut_overlong_answer(read_answer(*parsed), kAiAnswerLimit));
  }
  const std::string message = read_message(*parsed).value_or("Unknown " + name + " Error");
  return Err{name + " API Error (" + status + "): " + message};
}

std::string strip_json_fences(std::string_view text) {
  // The longer marker goes first; otherwise removing the bare backticks would leave the word
  // "json" in front of the answer. Fences in the middle of an answer are removed as well.
  const std::string cleaned = erase_all(erase_all(text, "```json"), "```");
  return std::string(text::trim(cleaned));
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pelu::ai
