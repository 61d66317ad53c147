/*
 * Writes URL, key and session token to two separate stores and reads them back as one value. Both
 * functions open the settings store first, then hold one process-wide lock across both stores, so
 * a load in this process cannot pair a new URL with the token of an earlier save.
 */
#include "store/backend_settings.h"

#include <mutex>

#include "platform/credentials.h"
#include "shell/shell.h"
#include "store/settings.h"
#include "store/settings_store.h"

namespace pelu::store {
namespace {

// URL, key and token that stand together come from the same save.
std::mutex& backend_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void save_backend_settings(shell::App& app, const std::string& supabase_url, const std::string& supabase_anon_key,
                           const std::string& session_token) {
  auto opened = open_settings_store(app);
  if (!opened.ok()) return;
  auto& store = **opened;
  std::lock_guard lock(backend_lock());
  store.set(kSupabaseUrlKey, supabase_url);
  store.set(kSupabaseAnonKeyKey, supabase_anon_key);
  (void)store.save();
  // URL and key are already saved here, so they are kept even when there is no credential store.
  auto credentials = app.state<platform::CredentialStore>();
  if (!credentials) return;
  if (!session_token.empty()) {
    (void)credentials->set_password(platform::kCredentialService, kSessionTokenEntry, session_token);
  } else {
    (void)credentials->delete_credential(platform::kCredentialService, kSessionTokenEntry);
  }
}

std::optional<BackendSettings> load_backend_settings(shell::App& app) {
  auto opened = open_settings_store(app);
  if (!opened.ok()) return std::nullopt;
  auto& store = **opened;
  std::lock_guard lock(backend_lock());
  auto url = store.get(kSupabaseUrlKey);
  if (!url || !url->is_string()) return std::nullopt;
  auto key = store.get(kSupabaseAnonKeyKey);
  if (!key || !key->is_string()) return std::nullopt;
  // The token alone is optional: without a credential store or an entry it stays empty, and the
  // settings are still returned.
  std::string token;
  if (auto credentials = app.state<platform::CredentialStore>()) {
    token = credentials->get_password(platform::kCredentialService, kSessionTokenEntry).value_or(std::string());
  }
  BackendSettings settings{url->get<std::string>(), key->get<std::string>(), std::move(token)};
  if (settings.supabase_url.empty() || settings.supabase_anon_key.empty()) return std::nullopt;
  return settings;
}

}  // namespace pelu::store
