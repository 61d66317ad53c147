// The client of the hosted AI proxy (the backend's edge function "ai-proxy"):
// `SupabaseProxy` implements the four AiProvider operations as action objects,
// and `send_proxy_request` is the one request routine, also used by the
// screen-translation batch and the cloud OCR of a snip. Failures are written
// to standard error through `redact_secrets` and returned as
// `user_facing_error` texts. Used by the translation service and the screen
// capture subsystem.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http_client.h"
#include "ai/mod.h"
#include "ai/types.h"
#include "core/json.h"
#include "core/result.h"

namespace pelu::ai {

inline constexpr std::string_view kProxyConfigurationMissing = "Supabase configuration missing in provider.";
inline constexpr std::string_view kProxyInsecureUrl = "Supabase URL must use https.";

class SupabaseProxy final : public AiProvider {
 public:
  // Keeps the five texts as passed and its own HTTP client (a new
  // `build_ai_http_client` one when none is given). Sends nothing; cannot fail.
  SupabaseProxy(std::string backend_url, std::string anon_key, std::string session_token,
                std::string hardware_id, std::string model_id,
                std::shared_ptr<HttpClient> http_client = nullptr);

  static std::shared_ptr<SupabaseProxy> create(std::string backend_url, std::string anon_key,
                                               std::string session_token, std::string hardware_id,
                                               std::string model_id);

  Result<std::string> translate(std::string_view text, std::string_view source_lang,
                                std::string_view target_lang, std::string_view user_lang,
                                std::optional<std::string_view> tone,
                                std::optional<std::string_view> custom_prompt) const override;
  Result<std::string> explain(std::string_view text, std::string_view target_lang, std::string_view user_lang,
                              std::optional<std::string_view> hazard_context,
                              std::optional<std::string_view> tone,
                              std::optional<std::string_view> custom_prompt) const override;
  Result<std::string> suggest(std::string_view text, std::string_view target_text,
                              std::string_view target_lang, std::string_view user_lang,
                              std::optional<std::string_view> tone,
                              std::optional<std::string_view> custom_prompt) const override;
  Result<std::string> lookup(std::string_view word, std::string_view context, std::string_view target_lang,
                             std::string_view user_lang) const override;

  const std::string& backend_url() const { return backend_url_; }
  const std::string& anon_key() const { return anon_key_; }
  const std::string& session_token() const { return session_token_; }
  const std::string& hardware_id() const { return hardware_id_; }
  const std::string& model_id() const { return model_id_; }
  const HttpClient& http_client() const { return *http_client_; }

 private:
  std::string backend_url_;
  std::string anon_key_;
  std::string session_token_;
  std::string hardware_id_;
  std::string model_id_;
  std::shared_ptr<HttpClient> http_client_;
};

// The hosted-proxy provider for a model id and the request's backend settings.
std::shared_ptr<AiProvider> create_proxy_provider(std::string model_id, const BackendSettings& backend,
                                                  std::string hardware_id);

// Sends an action object (its key "action" and whatever the action needs) to
// the proxy with "hardware_id" set, and yields the reply's "result" as text:
// a JSON string unchanged, any other value as compact JSON, "null" when there
// is none; either cut to kAiAnswerLimit code points with its note
// (reply_limits.h). Errors are texts for the user:
//   empty backend URL or anonymous key: kProxyConfigurationMissing, nothing sent;
//   a backend URL that is neither https nor on a loopback host: kProxyInsecureUrl, nothing sent
//   (one that is no URL at all fails as a send);
//   otherwise the `user_facing_error` of the failure.
Result<std::string> send_proxy_request(const SupabaseProxy& proxy, Json action);
// The same request, yielding the reply's "result" as the JSON value it is
// (null when the reply is no object or has none), for callers that must tell
// a text from any other answer.
Result<Json> send_proxy_request_value(const SupabaseProxy& proxy, Json action);

// The request `send_proxy_request` sends for an action object (with
// "hardware_id" already set): URL, headers in order, compact body.
HttpRequest build_proxy_request(const SupabaseProxy& proxy, const Json& body);

// The part of `send_proxy_request_value` after the send: the reply's
// `result` as its JSON value (null when there is none; a string cut to
// kAiAnswerLimit code points with its note), or the user's text of its
// failure (a diagnostic line goes to standard error).
Result<Json> read_proxy_reply(const HttpReply& reply);

// True for an https URL, and for an http URL whose host is a loopback address
// (localhost, 127.0.0.0/8, ::1).
bool is_allowed_backend_url(std::string_view url);

}  // namespace pelu::ai
