// The desktop shell backend: GTK 3 windows with one WebKitGTK 4.1 view each,
// the command bridge, pages served from our own URI scheme, the tray as a
// StatusNotifierItem and the Linux plug-ins (single instance, global
// shortcuts, clipboard, opener, dialogs, autostart).
//
// The process entry calls `build` on the main thread (before any other thread
// touches GTK); `Runner::run` then runs the GTK main loop on that thread. A
// second start of the program finds the first one here: `build` hands its
// command line over and returns a runner whose `run` returns 0 at once. A
// start that can neither run nor hand over (the running copy does not
// answer, or is still ending) shows a window that says so and `build` fails
// with "single instance: <reason>". Hand-overs the running copy takes before
// its loop made the first windows and ran the setup reach the handler after it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/shell.h"

namespace pelu::shell::gtk {

// Environment hooks of this backend (tests and benchmarks only):
// - PELU_SMOKE_REPORT=<file>: every page gets a small script that reports its
//   loads, one command round trip, the window's visibility and the events it
//   sees as JSON lines appended to <file>.
inline constexpr const char* kSmokeReportVariable = "PELU_SMOKE_REPORT";
// - PELU_BUILTIN_PAGE=1: pages are the shell's built-in page even when the
//   front end has its own (the smoke tests check the shell and the native
//   side, not the drawing of the front end in software).
inline constexpr const char* kBuiltinPageVariable = "PELU_BUILTIN_PAGE";
// - PELU_SMOKE_COMMANDS=<file> (with the report hook): the main window's page
//   takes lines {"cmd": ..., "args": {...}} off the front of <file> one at a
//   time, invokes each as the page would, and reports its reply
//   ("command-reply").
inline constexpr const char* kSmokeCommandsVariable = "PELU_SMOKE_COMMANDS";
// - PELU_SMOKE_WATCH=<CSS selector> (with the report hook): every page reports
//   ("watch") the elements matching the selector (the first 400 in the
//   page's order, and how many match), their text, data attributes, box and
//   colours, whether anything still slides or fades, and how far the page
//   overflows its window, each time that picture changes.
inline constexpr const char* kSmokeWatchVariable = "PELU_SMOKE_WATCH";
// - PELU_SMOKE_BACKEND=http://127.0.0.1:<port> (with the report hook): the
//   hosted backend's URL and anonymous key in the arguments of any command a
//   page invokes are replaced by this loopback URL and kSmokeAnonKey, so that
//   a test's stand-in answers the AI requests. Other URLs are ignored. The
//   self-update plug-in asks it for its endpoints' paths.
inline constexpr const char* kSmokeBackendVariable = "PELU_SMOKE_BACKEND";
inline constexpr const char* kSmokeAnonKey = "smoke-anon-key";

Result<std::unique_ptr<Runner>> build(Builder builder, AppContext context, Paths paths,
                                      std::vector<std::string> args);

}  // namespace pelu::shell::gtk
