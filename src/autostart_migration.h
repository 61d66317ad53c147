// Migration of the start-with-the-system entries left by the former product
// name and executable: removes the old-named launch entry, its approval twin
// and its menu link, and re-enables start with the system for this build.
// Run by the setup routine at every start, on the main thread; never fails,
// and once the old entry is gone it does nothing.
#pragma once

#include "platform/startup_entries.h"
#include "shell/shell.h"

namespace pelu {

inline constexpr const char* kFormerProductEntry = "Vorlan Kalm";
inline constexpr const char* kCurrentProductEntry = "Pelu";
// The former executable's file name, compared as a substring of the
// lower-cased current entry ("vorlan-kalm", "vorlan-kalm.exe", ...).
inline constexpr const char* kFormerExecutable = "vorlan-kalm";

// `autostart` is the start-with-the-system manager, or null when the process
// has none.
void migrate_autostart_entries(platform::StartupEntries& entries, shell::Autostart* autostart);
// The same with the platform's entries and the shell's manager.
void migrate_autostart_entries(shell::App& app);

}  // namespace pelu
