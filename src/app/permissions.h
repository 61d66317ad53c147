// The window permissions: which of the shell's plug-in commands
// ("plugin:NAME|CMD") the page of each window may run, and the link-opening
// scope. The table is built once with the application context
// (app_config.cpp) and consulted by the shell, through
// `AppContext::permissions`, for every plug-in command a page invokes; the
// system's own commands (no "plugin:" prefix) are never looked up.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "shell/shell.h"

namespace pelu::app {

// The seven window labels, in ascending order.
inline constexpr std::string_view kWindowLabels[] = {"flyout",   "history", "main",   "screen-translate",
                                                     "settings", "sniper",  "updater"};

// The shell's channel-fetch command, with which a page collects larger data
// sent over a channel; it always passes.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

struct CommandGrant {
  bool local_origin = true;            // pages of the embedded assets only
  std::string remote_url_pattern;      // for a remote origin (none here)
  std::vector<std::string> window_patterns;   // glob patterns of window labels
  std::vector<std::string> webview_patterns;  // glob patterns of web-view labels
  std::optional<std::uint64_t> scope_ref;
};

struct ScopeLists {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct PermissionTable {
  bool checks_own_commands = false;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::vector<std::pair<std::string, ScopeLists>> plugin_scopes;  // in insertion order
};

// The table of the one capability: 128 keys granted to the seven windows.
PermissionTable build_permission_table();

// Glob match of the whole text: "*" any run (also "/"), "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

// Empty when the invocation may run, else the refusal text:
// "Command {} not allowed by ACL", or for a link outside the opener's scope
// "Not allowed to open url {}{}".
std::optional<std::string> check_invocation(const PermissionTable& table, const shell::Invocation& invocation);

// Whether the link-opening scope admits `url`.
bool opener_allows(const PermissionTable& table, std::string_view url);

}  // namespace pelu::app
