// The translation service's commands: translate, explain, suggest, look up a
// word, translate a batch of screen texts, test an own key, cancel a request;
// and the shared provider cache `AiServiceState` with `ensure_ai_service`,
// which hands each request the provider built for exactly its settings.
//
// A page may name a translation, explanation or suggestions request with a
// "requestId"; `cancel_ai_request` with that id ends its transfers (the
// command then fails with "Request cancelled."), so that a request the page
// has dropped leaves nothing running.
//
// The setup routine registers the state with `register_ai_service_state`;
// commands find it as managed state of the application.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "ai/mod.h"
#include "ai/supabase_proxy.h"
#include "ai/types.h"
#include "commands/dispatcher.h"

namespace pelu::commands {

// The longest request id the commands take, in bytes (the page's have some
// 25): a longer "requestId" is refused as an argument of the wrong length.
inline constexpr std::size_t kLongestRequestId = 256;

// The cancel flags of the named requests that run. Thread-safe.
class AiRequestCancels {
 public:
  // The flag of a request that starts; set already when its cancel came
  // first (a cancel and its request may run in either order).
  std::shared_ptr<std::atomic<bool>> start(const std::string& id);
  void end(const std::string& id);
  // Ids longer than kLongestRequestId name no request and are not kept.
  void cancel(const std::string& id);

  // Cancels of ids not running are kept for their requests to come: the
  // last kEarlyCancels, so at most kEarlyCancels * kLongestRequestId bytes.
  static constexpr std::size_t kEarlyCancels = 64;

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> running_;
  std::deque<std::string> early_;
};

struct AiServiceState {
  std::mutex service_key_mutex;
  std::string service_key;  // the settings `service` was built for
  std::mutex service_mutex;
  std::shared_ptr<ai::AiProvider> service;
  std::mutex screen_proxy_mutex;
  std::optional<std::pair<std::string, std::shared_ptr<ai::SupabaseProxy>>> screen_proxy;
  // The providers' API hosts (settings; tests point them at loopback servers).
  ai::ProviderEndpoints endpoints;
  AiRequestCancels requests;
};

// The hosted proxy's model for screen translation.
inline constexpr const char* kScreenTranslateModel = "SCR";

// Registers a fresh state: empty key, a hosted-proxy client with model
// "default" and empty backend settings, no screen proxy.
void register_ai_service_state(shell::App& app, ai::ProviderEndpoints endpoints = {});

std::string build_service_key(std::string_view active_model, const ai::BackendSettings& backend,
                              const ai::ByokOptions& byok);
std::string default_model_for(std::string_view provider);
std::shared_ptr<ai::AiProvider> create_proxy_provider(std::string model_id, const ai::BackendSettings& backend);

// Makes sure the cached provider matches these settings and the active model,
// and returns it, taken under the same lock that checked or built it. Fails
// only when the settings store cannot be read.
Result<std::shared_ptr<ai::AiProvider>> ensure_ai_service(shell::App& app, AiServiceState& state,
                                                          const ai::BackendSettings& backend,
                                                          const ai::ByokOptions& byok);

Answer translate_text(Call& call);
Answer explain_text(Call& call);
Answer generate_suggestions(Call& call);
Answer lookup_word(Call& call);
Answer translate_screen_batch(Call& call);
Answer test_byok_key(Call& call);
Answer refresh_ai_service(Call& call);
Answer get_available_models(Call& call);
Answer cancel_ai_request(Call& call);

}  // namespace pelu::commands
