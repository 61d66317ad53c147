// The fixed application configuration: identity, the main window, the page
// security policy, the deep-link scheme, plug-in settings and the permission
// check, gathered into the context the shell is built from.
#pragma once

#include "core/result.h"
#include "shell/shell.h"

namespace pelu::app {

inline constexpr const char* kIdentifier = "com.morvanta.pelu";
inline constexpr const char* kProductName = "Pelu";

Result<shell::AppContext> build_app_context();

}  // namespace pelu::app
