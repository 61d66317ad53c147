// Registration of the program as the handler of its URL scheme for the
// current user. The real layer writes an XDG desktop entry (platform/linux/);
// tests pass a recorder. Called once by the setup routine.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"

namespace pelu::platform {

struct UrlSchemeRegistration {
  std::string scheme;                  // "pelu"
  std::string identifier;              // "com.morvanta.pelu"
  std::filesystem::path executable;    // the running program
};

// Registers the scheme; the first failing step ends it with its error.
using UrlSchemeRegistrar = std::function<Status(const UrlSchemeRegistration&)>;

}  // namespace pelu::platform
