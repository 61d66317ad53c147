// Notification of clipboard changes for the clipboard watch. The real layer
// listens to X11 XFixes selection events for CLIPBOARD on a connection of its
// own (platform/linux/); tests script the changes. One listener belongs to the
// thread that opened it.
#pragma once

#include <functional>
#include <memory>

#include "core/result.h"

namespace pelu::platform {

class ClipboardListener {
 public:
  virtual ~ClipboardListener() = default;
  // Sets the listener up. The error names the failed step and the system's
  // reason ("XOpenDisplay failed: ...").
  virtual Status open() = 0;
  // Blocks until the clipboard's owner changes; false when the listener can
  // no longer deliver changes.
  virtual bool wait_for_change() = 0;
};

using ClipboardListenerFactory = std::function<std::unique_ptr<ClipboardListener>()>;

}  // namespace pelu::platform
