/*
 * Turns each AI operation into a JSON action object and posts it to the backend's edge function,
 * then reduces the reply to a text or an error for the user. The four provider methods only fill
 * in the object; send_proxy_request passes it to send_proxy_request_value, which checks the
 * configuration, adds the machine id, builds the request, checks its URL and sends it.
 * read_proxy_reply then interprets the body and status. The provider's state is set in the
 * constructor and only read afterwards.
 */
#include "ai/supabase_proxy.h"

#include <arpa/inet.h>

#include <cstdio>
#include <utility>

#include "ai/chat.h"
#include "ai/reply_limits.h"
#include "ai/text_util.h"
#include "core/redact.h"
#include "core/text.h"

namespace pelu::ai {
namespace {

// The newline is joined to the text first so that one write carries the whole line. Writing by
// size also keeps any embedded NUL from ending the output early.
void write_diagnostic(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Keeps an absent option in the action as an explicit JSON null, so the key is sent either way. An
// option that is present but empty goes out as an empty string, not as null.
Json text_or_null(std::optional<std::string_view> value) {
  if (!value) return nullptr;
  return Json(*value);
}

// Works on the literal host text and resolves no names, so apart from localhost only numeric
// addresses can pass.
bool is_loopback_host(std::string_view host) {
  if (text::ascii_lower(host) == "localhost") return true;
  std::string address(host);
  // IPv6 hosts are recognised only in brackets, as URLs write them: "[::1]" is stripped to "::1"
  // and tested as IPv6 alone, while a bare "::1" reaches the IPv4 parser and fails.
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

SupabaseProxy::SupabaseProxy(std::string backend_url, std::string anon_key, std::string session_token,
                             std::string hardware_id, std::string model_id,
                             std::shared_ptr<HttpClient> http_client)
    : backend_url_(std::move(backend_url)),
      anon_key_(std::move(anon_key)),
      session_token_(std::move(session_token)),
      hardware_id_(std::move(hardware_id)),
      model_id_(std::move(model_id)),
      http_client_(http_client ? std::move(http_client) : build_ai_http_client()) {}

// Takes no HTTP client, so the constructor builds one for this instance; pass a client to the
// constructor directly to share or replace it.
std::shared_ptr<SupabaseProxy> SupabaseProxy::create(std::string backend_url, std::string anon_key,
                                                     std::string session_token, std::string hardware_id,
                                                     std::string model_id) {
  return std::make_shared<SupabaseProxy>(std::move(backend_url), std::move(anon_key),
                                         std::move(session_token), std::move(hardware_id),
                                         std::move(model_id));
}

// The backend's strings are copied into the provider, so the settings record may go away once this
// returns.
std::shared_ptr<AiProvider> create_proxy_provider(std::string model_id, const BackendSettings& backend,
                                                  std::string hardware_id) {
  return SupabaseProxy::create(backend.supabase_url, backend.supabase_anon_key,
                               backend.supabase_session_token, std::move(hardware_id), std::move(model_id));
}

// The model is the one fixed at construction, not a choice per call. "hardware_id" is left out
// here because send_proxy_request_value sets it for every action.
Result<std::string> SupabaseProxy::translate(std::string_view text, std::string_view source_lang,
                                             std::string_view target_lang, std::string_view user_lang,
                                             std::optional<std::string_view> tone,
                                             std::optional<std::string_view> custom_prompt) const {
  Json action = Json::object();
  action["action"] = "translate";
  action["text"] = text;
  action["sourceLang"] = source_lang;
  action["targetLang"] = target_lang;
  action["userLang"] = user_lang;
  action["modelId"] = model_id_;
  action["isJson"] = true;
  action["tone"] = text_or_null(tone);
  action["customPrompt"] = text_or_null(custom_prompt);
  return send_proxy_request(*this, std::move(action));
}

// Has no source language to send; the hazard context takes the same null form as the other options
// when it is absent.
Result<std::string> SupabaseProxy::explain(std::string_view text, std::string_view target_lang,
                                           std::string_view user_lang,
                                           std::optional<std::string_view> hazard_context,
                                           std::optional<std::string_view> tone,
                                           std::optional<std::string_view> custom_prompt) const {
  Json action = Json::object();
  action["action"] = "explain";
  action["text"] = text;
  action["targetLang"] = target_lang;
  action["userLang"] = user_lang;
  action["modelId"] = model_id_;
  action["hazardContext"] = text_or_null(hazard_context);
  action["isJson"] = true;
  action["tone"] = text_or_null(tone);
  action["customPrompt"] = text_or_null(custom_prompt);
  return send_proxy_request(*this, std::move(action));
}

Result<std::string> SupabaseProxy::suggest(std::string_view text, std::string_view target_text,
                                           std::string_view target_lang, std::string_view user_lang,
                                           std::optional<std::string_view> tone,
                                           std::optional<std::string_view> custom_prompt) const {
  Json action = Json::object();
  action["action"] = "suggest";
  action["text"] = text;
  action["targetText"] = target_text;
  action["targetLang"] = target_lang;
  action["userLang"] = user_lang;
  action["modelId"] = model_id_;
  action["isJson"] = true;
  action["tone"] = text_or_null(tone);
  action["customPrompt"] = text_or_null(custom_prompt);
  return send_proxy_request(*this, std::move(action));
}

// The word travels under "text", the key the other operations use for their main input, with its
// surroundings under "context". Tone and custom prompt are not part of this action, so their keys
// are missing rather than null.
Result<std::string> SupabaseProxy::lookup(std::string_view word, std::string_view context,
                                          std::string_view target_lang, std::string_view user_lang) const {
  Json action = Json::object();
  action["action"] = "lookup";
  action["text"] = word;
  action["context"] = context;
  action["targetLang"] = target_lang;
  action["userLang"] = user_lang;
  action["modelId"] = model_id_;
  action["isJson"] = true;
  return send_proxy_request(*this, std::move(action));
}

// False also covers a URL that cannot be parsed, so a caller that wants to tell that case from a
// refused one must call parse_url_origin itself, as send_proxy_request_value does.
bool is_allowed_backend_url(std::string_view url) {
  const auto origin = parse_url_origin(url);
  if (!origin) return false;
  if (origin->scheme == "https") return true;
  return origin->scheme == "http" && is_loopback_host(origin->host);
}

HttpRequest build_proxy_request(const SupabaseProxy& proxy, const Json& body) {
  // Trailing slashes are dropped before the path is appended, so a base ending in "host//" still
  // gives "host/functions/v1/ai-proxy".
  std::string base = proxy.backend_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  HttpRequest request;
  request.url = base + "/functions/v1/ai-proxy";
  request.headers = {{"apikey", proxy.anon_key()}, {"Content-Type", "application/json"}};
  const std::string& token = proxy.session_token();
  // Without a signed-in session the request carries only the anonymous key; an empty token or
  // "guest" must not be sent as a bearer token.
  if (!token.empty() && token != "guest") request.headers.push_back({"Authorization", "Bearer " + token});
  request.body = dump_json(body);
  return request;
}

// The order matters: missing configuration is reported before a URL is built, and the URL check
// comes before the send, so a refused request never leaves the process.
Result<Json> send_proxy_request_value(const SupabaseProxy& proxy, Json action) {
  if (proxy.backend_url().empty() || proxy.anon_key().empty())
    return Err{std::string(kProxyConfigurationMissing)};
  // Overwrites any "hardware_id" the caller set. An action that is not an object is sent as it is,
  // without the id.
  if (action.is_object()) action["hardware_id"] = proxy.hardware_id();
  const HttpRequest request = build_proxy_request(proxy, action);
  // The session token and the machine id go only to an encrypted backend
  // (or to this machine). A URL the client cannot read fails as a send below.
  if (parse_url_origin(request.url) && !is_allowed_backend_url(request.url)) {
    write_diagnostic("ai-proxy send refused: the backend URL is not https");
    return Err{std::string(kProxyInsecureUrl)};
  }

  auto reply = proxy.http_client().send(request);
  if (!reply.ok()) {
    write_diagnostic("ai-proxy send failed: " + redact::redact_secrets(reply.error()));
    // No status is passed because no HTTP reply exists at this point; the failures in
    // read_proxy_reply do pass theirs.
    return Err{redact::user_facing_error(reply.error(), std::nullopt)};
  }
  return read_proxy_reply(*reply);
}

Result<Json> read_proxy_reply(const HttpReply& reply) {
  const std::uint16_t status = reply.status;
  Json parsed;
  // A failure while reading the body counts as a parse error from the start, so the incomplete
  // body is never parsed.
  std::optional<std::string> parse_error = reply.body_error;
  if (!parse_error) {
    try {
      parsed = parse_json(reply.body);
    } catch (const Json::exception& error) {
      parse_error = std::string("error decoding response body: ") + error.what();
    }
  }
  // This comes before the status check because the error message of a failed request is itself
  // read from the JSON. A 502 with an HTML page therefore ends here as a "Proxy JSON Error", with
  // its status still handed on.
  if (parse_error) {
    const std::string text = "Proxy JSON Error (" + status_text(status) + "): " + *parse_error;
    write_diagnostic("ai-proxy json parse failed: " + redact::redact_secrets(text));
    return Err{redact::user_facing_error(text, status)};
  }
  if (status < 200 || status > 299) {
    // Stays empty when the reply has no textual "error"; user_facing_error then has only the
    // status to work from.
    std::string message;
    if (parsed.is_object()) {
      const auto error = parsed.find("error");
      if (error != parsed.end() && error->is_string()) message = error->get<std::string>();
    }
    write_diagnostic("ai-proxy non-success (" + std::to_string(status) + "): " + redact::redact_secrets(message));
    return Err{redact::user_facing_error(message, status)};
  }
  // A successful reply without a usable "result" is not an error: an array body or {} yields null,
  // which send_proxy_request turns into the text "null".
  if (!parsed.is_object()) return Json(nullptr);
  const auto result = parsed.find("result");
  if (result == parsed.end()) return Json(nullptr);
  if (result->is_string()) return Json(cut_overlong_answer(result->get<std::string>(), kAiAnswerLimit));
  return *result;
}

Result<std::string> send_proxy_request(const SupabaseProxy& proxy, Json action) {
  auto result = send_proxy_request_value(proxy, std::move(action));
  if (!result.ok()) return Err{result.take_error()};
  if (result->is_string()) return result->get<std::string>();  // cut by read_proxy_reply
  // The limit applies to the serialized text, so a large object that is cut no longer parses as
  // JSON.
  return cut_overlong_answer(dump_json(*result), kAiAnswerLimit);
}

}  // namespace pelu::ai
