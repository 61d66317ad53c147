// A second start of the program: the hand-over payload it sends to the
// running instance ("cwd|arg0|arg1|..."), and the running instance's handler,
// which brings the main panel to the front and passes every argument to the
// pages as "deep-link-received". Also the task that hides the flyout instead
// of closing it. The handler runs on the event loop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace pelu {

// The argument list as the diagnostic line shows it: ["a", "b"], each
// argument escaped, URLs and token-like words replaced by "[redacted]".
std::string describe_arguments(const std::vector<std::string>& args);

void handle_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Spawns the task that runs hide_flyout once and drops its answer; used by
// the window-event handler on a close request of "flyout".
void close_flyout_task(shell::App& app);

}  // namespace pelu
