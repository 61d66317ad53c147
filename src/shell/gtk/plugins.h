// The desktop backend's plug-ins that wrap one GTK or X11 facility each:
// clipboard (the CLIPBOARD selection through GtkClipboard), opener (the
// desktop's default handler of a URI), dialogs (GtkMessageDialog), autostart
// (XDG autostart entry) and global shortcuts (XGrabKey on the root window).
// Every call may come from any thread; GTK work runs on the main loop.
// Made by the desktop shell.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/end_signals.h"
#include "shell/gtk/main_loop.h"
#include "shell/shell.h"

namespace pelu::shell::gtk {

std::unique_ptr<Clipboard> make_clipboard(MainLoop& loop);
std::unique_ptr<Opener> make_opener(MainLoop& loop);
// The notice is not shown, or closes, once one of `signals` came.
std::unique_ptr<Dialogs> make_dialogs(MainLoop& loop, EndSignals& signals);
std::unique_ptr<Autostart> make_autostart(std::string identifier, std::string name,
                                          std::filesystem::path executable, std::vector<std::string> args);
// Handlers run on the main loop. Made on the main thread.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts(MainLoop& loop);

// X11 keysym name of a key code name ("KeyZ" -> "z", "Digit1" -> "1",
// "F5" -> "F5", "Space" -> "space"); empty when unknown.
std::string keysym_name_for(const std::string& key);
// "Ctrl+Alt+KeyZ"-style rendering used in error texts.
std::string accelerator_text(const Accelerator& accelerator);

}  // namespace pelu::shell::gtk
