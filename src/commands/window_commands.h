// Window commands of the main panel that the start-up sequence needs.
#pragma once

#include "commands/dispatcher.h"

namespace pelu::commands::window {

// Shows and focuses "main" unless the process was started with "--minimized";
// answers null. Failures of show and focus are ignored.
Answer show_main_window(Call& call);

}  // namespace pelu::commands::window
