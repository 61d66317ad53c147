// The credential store on the Secret Service (libsecret): one item per
// (service, user) pair, found by the schema's attributes "service" and "user",
// in the default collection. libsecret's failures are worded with the seven
// credential-store texts. Calls block the calling thread on D-Bus (libsecret's
// synchronous calls run their own main context, so the GTK loop thread may
// call them).
#pragma once

#include "platform/credentials.h"

namespace pelu::platform::linux_desktop {

// The Secret Service carries a secret as one D-Bus byte array.
inline constexpr std::size_t kSecretLengthLimit = 67'108'864;

class SecretServiceStore : public CredentialStore {
 public:
  Status set_password(const std::string& service, const std::string& user, const std::string& secret) override;
  Result<std::string> get_password(const std::string& service, const std::string& user) override;
  Status delete_credential(const std::string& service, const std::string& user) override;
};

}  // namespace pelu::platform::linux_desktop
