// The key simulator of the X11 desktop: XTest fake key events on a display
// connection of the simulator's own, so any thread may use it. Registered by
// the desktop layers.
#pragma once

#include "platform/key_simulator.h"

namespace pelu::platform::linux_desktop {

Result<std::unique_ptr<KeySimulator>> make_xtest_key_simulator();

}  // namespace pelu::platform::linux_desktop
