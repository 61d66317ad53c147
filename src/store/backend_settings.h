// The hosted backend's settings as the program keeps them: base URL and
// public anonymous key in the settings store, the signed-in user's session
// token in the credential store (service "pelu-desktop", entry
// "supabase_session_token"), never in the settings file.
//
// Callers: the translation service stores the settings of every AI request
// with `save_backend_settings`; the screen capture takes them back with
// `load_backend_settings` for a cloud OCR request. Neither reports failures.
// The credential store is the one the program keeps as managed state
// (`app.state<platform::CredentialStore>()`); without one, no token is kept.
#pragma once

#include <optional>
#include <string>

#include "ai/types.h"

namespace pelu::shell {
class App;
}

namespace pelu::store {

inline constexpr const char* kSessionTokenEntry = "supabase_session_token";

// The three texts of the hosted backend; the token is empty when there is none.
using BackendSettings = ai::BackendSettings;

// Stores URL and key (empty texts included) and saves; writes a non-empty
// token to the credential store and removes the entry for an empty one.
// Does nothing when the store cannot be opened; every other failure is ignored.
void save_backend_settings(shell::App& app, const std::string& supabase_url, const std::string& supabase_anon_key,
                           const std::string& session_token);

// The stored settings when URL and key are non-empty strings; the token is
// empty when the credential store has none. Nothing on any failure.
std::optional<BackendSettings> load_backend_settings(shell::App& app);

}  // namespace pelu::store
