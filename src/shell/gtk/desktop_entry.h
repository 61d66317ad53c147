// XDG desktop entries for the start-with-the-system plug-in: the autostart
// entry `<config>/autostart/<identifier>.desktop` whose Exec line starts the
// program with the builder's launch arguments. An entry with Hidden=true
// counts as disabled. Used by the desktop shell's autostart plug-in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace pelu::shell::gtk {

struct AutostartEntry {
  std::filesystem::path file;  // .../autostart/<identifier>.desktop
  std::string name;            // Name=
  std::filesystem::path executable;
  std::vector<std::string> args;
};

Status write_autostart_entry(const AutostartEntry& entry);
// Removes the entry; a missing entry is no error.
Status remove_autostart_entry(const std::filesystem::path& file);
// Present and not Hidden=true.
Result<bool> autostart_entry_enabled(const std::filesystem::path& file);

}  // namespace pelu::shell::gtk
