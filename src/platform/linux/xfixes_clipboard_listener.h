// Clipboard change notification on X11: XFixes selection-owner events for the
// CLIPBOARD selection, on an X connection of the listener's own (never the
// toolkit's). Used by the clipboard-watch thread only.
#pragma once

#include "platform/clipboard_listener.h"

namespace pelu::platform::linux_desktop {

std::unique_ptr<ClipboardListener> make_xfixes_clipboard_listener();

}  // namespace pelu::platform::linux_desktop
