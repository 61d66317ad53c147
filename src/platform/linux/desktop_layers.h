// The real platform layers of the Linux desktop, registered as managed state
// by the process entry before the shell runs setup: the Secret Service
// credential store, the XDG URL scheme and autostart entries, the XFixes
// clipboard listener, /proc/meminfo, speech (espeak-ng and GStreamer),
// Tesseract as the system recognizer, the XTest key simulator and the X11
// screen capture.
#pragma once

#include "platform/platform_layers.h"

namespace pelu::platform::linux_desktop {

PlatformLayers desktop_layers();
// Registers `desktop_layers()`, the credential store, the speech platform, the
// system recognizer, the key simulator and the screen capture on `app`.
void install_desktop_layers(shell::App& app);

}  // namespace pelu::platform::linux_desktop
