// The credential store: one secret text per (service, user) pair, kept by the
// platform (the Secret Service on Linux) across runs. The program keeps one
// instance as managed state; tests use the in-memory store below.
//
// Failures are texts with the fixed wording of `CredentialError`.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/result.h"

namespace pelu::platform {

inline constexpr const char* kCredentialService = "pelu-desktop";
inline constexpr const char* kNoEntryError = "No matching entry found in secure storage";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Status set_password(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // Fails with kNoEntryError when nothing is stored.
  virtual Result<std::string> get_password(const std::string& service, const std::string& user) = 0;
  // Fails with kNoEntryError when nothing is stored.
  virtual Status delete_credential(const std::string& service, const std::string& user) = 0;
};

// Secrets in memory, for tests and for a desktop without a Secret Service.
class MemoryCredentialStore : public CredentialStore {
 public:
  Status set_password(const std::string& service, const std::string& user, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    entries_[{service, user}] = secret;
    return {};
  }
  Result<std::string> get_password(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mutex_);
    auto found = entries_.find({service, user});
    if (found == entries_.end()) return Err{kNoEntryError};
    return found->second;
  }
  Status delete_credential(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mutex_);
    if (entries_.erase({service, user}) == 0) return Err{kNoEntryError};
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace pelu::platform
