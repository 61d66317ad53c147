// The credential-store and machine-id commands: save_secure_token,
// get_secure_token, delete_secure_token and get_hardware_id. Synchronous
// commands of the command table; they run inside the dispatcher call.
//
// The credential store is the managed `platform::CredentialStore` that the
// program registers at start. Secrets are served only to the windows whose
// pages keep own keys ("main", "settings", "history"); every other window is
// refused with a clear error. An own provider key ("byok_api_key_...") is
// saved without the white space around it.
#pragma once

#include <string_view>

#include "commands/dispatcher.h"

namespace pelu::commands::credentials {

// Whether the page of window `label` may use the credential-store commands.
bool may_use_secure_storage(std::string_view label);

Answer save_secure_token(Call& call);
Answer get_secure_token(Call& call);
Answer delete_secure_token(Call& call);
Answer get_hardware_id(Call& call);

}  // namespace pelu::commands::credentials
