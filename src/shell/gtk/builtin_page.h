// The small page the desktop shell serves when the front end has no page of
// its own yet, and the report script of the smoke-test hook. Used by the
// desktop shell only.
#pragma once

namespace pelu::shell::gtk {

// "/index.html": invokes a command, shows the reply, listens to an event.
extern const char* const kBuiltinPageHtml;
// "/pelu-builtin.js", loaded by the page (kept out of the page itself so a
// policy without inline scripts still runs it).
extern const char* const kBuiltinPageScript;
inline constexpr const char* kBuiltinPageScriptPath = "/pelu-builtin.js";
// Injected at document end into every page when the smoke hook is on.
extern const char* const kSmokeReportScript;
// The command the report script invokes; answered by the shell itself, and
// only when the hook is on.
inline constexpr const char* kSmokeReportCommand = "__pelu_smoke_report";

}  // namespace pelu::shell::gtk
