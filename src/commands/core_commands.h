// Commands of the application core that are not credential-store commands.
#pragma once

#include "commands/dispatcher.h"

namespace pelu::commands::core {

// {"available": bool, "languages": [tags]} from the system recognizer, if any.
Answer get_windows_ocr_availability(Call& call);

}  // namespace pelu::commands::core
