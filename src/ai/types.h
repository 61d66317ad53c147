// Records the AI clients share with their callers: the hosted backend's
// settings and the own-key options that the pages send with each request, and
// the API hosts of the seven providers (settings, so that tests can point them
// at servers on 127.0.0.1). Used by src/ai and the translation service.
#pragma once

#include <optional>
#include <string>

namespace pelu::ai {

// The hosted backend as the front end passes it (`supabaseUrl`,
// `supabaseAnonKey`, `sessionToken`); the token is "guest" when nobody is
// signed in.
struct BackendSettings {
  std::string supabase_url;
  std::string supabase_anon_key;
  std::string supabase_session_token;
};

// The per-request own-key options (`byokEnabled`, `byokProvider`,
// `byokApiKey`, `byokModel`); absent and JSON null are the same.
struct ByokOptions {
  std::optional<bool> enabled;
  std::optional<std::string> provider;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
};

// Own-key mode applies when enabled is true and provider and key are non-empty.
inline bool uses_own_key(const ByokOptions& options) {
  return options.enabled.value_or(false) && options.provider && !options.provider->empty() &&
         options.api_key && !options.api_key->empty();
}

// Base URLs (scheme and host, no trailing path) of the providers' APIs and the
// product's web-site address that OpenRouter receives as "HTTP-Referer".
struct ProviderEndpoints {
  std::string openai = "https://api.openai.com";
  std::string deepseek = "https://api.deepseek.com";
  std::string gemini = "https://generativelanguage.googleapis.com";
  std::string groq = "https://api.groq.com";
  std::string mistral = "https://api.mistral.ai";
  std::string openrouter = "https://openrouter.ai";
  std::string zhipu = "https://open.bigmodel.cn";
  std::string openrouter_referer = "https://pelu.morvanta.com";
};

}  // namespace pelu::ai
