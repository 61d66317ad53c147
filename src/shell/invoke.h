// Routing of one page invocation, shared by every shell backend: commands
// named "plugin:NAME|CMD" pass the permission check of the application
// context and go to the shell's plug-in commands; every other command goes to
// the system's command handler, and one it does not know is rejected with
// "Command {} not found".
#pragma once

#include <string_view>

#include "shell/shell.h"

namespace pelu::shell {

void route_invocation(App& app, const CommandHandler& handler, Invocation invocation);

// The key of an object payload that a page emits under which the shell puts
// the emitting window's label ("plugin:event|emit" and "emit_to").
inline constexpr const char* kEmittedByKey = "emittedBy";

// One message a page posted through the bridge ({"id", "cmd", "args"}), as far
// as it could be read. A message that cannot be read whole still gives its
// `id` when the id came before the fault, so the page's call can be answered
// with `error` instead of waiting for ever.
struct BridgeMessage {
  Json id;              // null when no id could be read
  std::string command;  // empty when `error` is set
  Json args;            // the message's "args" ({} when it has none)
  std::string error;    // empty when the message was read whole
};

BridgeMessage read_bridge_message(std::string_view text);

// The shell's own plug-in commands ("plugin:event|emit", "plugin:window|inner_size", ...).
// Answers through the invocation's resolver; a command the shell does not
// have is rejected with a clear error.
void run_plugin_command(App& app, Invocation& invocation);

}  // namespace pelu::shell
