#include "commands/credential_commands.h"

#include <fmt/format.h>

#include <array>

#include "core/text.h"
#include "platform/credential_errors.h"
#include "platform/credentials.h"
#include "platform/machine_id.h"

namespace pelu::commands::credentials {
namespace {

// The windows whose pages load and save own keys (the settings loader runs in
// these three).
constexpr std::array<std::string_view, 3> kSecretWindows = {"main", "settings", "history"};
// The entries of the users' own provider keys: "byok_api_key_" and the provider.
constexpr std::string_view kOwnKeyPrefix = "byok_api_key_";

// The store, or the refusal to answer: the window may not use it, or the
// program has none.
Result<std::shared_ptr<platform::CredentialStore>> open_store(const Call& call) {
  if (!may_use_secure_storage(call.window_label)) {
    return Err{fmt::format("command {} is refused to window `{}`: its page has no access to secure storage",
                           call.command, call.window_label)};
  }
  auto store = call.app.state<platform::CredentialStore>();
  if (!store) return Err{platform::no_storage_access_error("no credential store in this process")};
  return store;
}

}  // namespace

bool may_use_secure_storage(std::string_view label) {
  for (auto allowed : kSecretWindows) {
    if (label == allowed) return true;
  }
  return false;
}

Answer save_secure_token(Call& call) {
  Args args(call);
  auto key = args.string("key");
  auto value = args.string("value");
  if (!args.ok()) return args.error();
  auto store = open_store(call);
  if (!store.ok()) return fail(store.error());
  // A key pasted with blanks around it would be sent with them.
  if (key.starts_with(kOwnKeyPrefix)) value = std::string(text::trim(value));
  return from_status(store.value()->set_password(platform::kCredentialService, key, value));
}

Answer get_secure_token(Call& call) {
  Args args(call);
  auto key = args.string("key");
  if (!args.ok()) return args.error();
  auto store = open_store(call);
  if (!store.ok()) return fail(store.error());
  auto secret = store.value()->get_password(platform::kCredentialService, key);
  if (!secret.ok()) return fail(secret.error());
  return ok(Json(std::move(secret).value()));
}

Answer delete_secure_token(Call& call) {
  Args args(call);
  auto key = args.string("key");
  if (!args.ok()) return args.error();
  auto store = open_store(call);
  if (!store.ok()) return fail(store.error());
  Status deleted = store.value()->delete_credential(platform::kCredentialService, key);
  if (!deleted.ok() && deleted.error() != platform::kNoEntryError) return fail(deleted.error());
  return ok();
}

Answer get_hardware_id(Call&) { return ok(Json(platform::get_machine_id())); }

}  // namespace pelu::commands::credentials
