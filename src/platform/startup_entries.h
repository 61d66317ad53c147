// The start-with-the-system entries of the current user, as the migration of
// the former product's entries sees them: named launch entries (with their
// command text), their approval (enabled/disabled) twins, and the menu links.
// On Linux the launch entry and its approval twin are one XDG autostart entry
// (disabled is Hidden=true) and the menu link is a desktop entry; see
// platform/linux/xdg_entries.h. Used by migrate_autostart_entries on the main
// thread.
#pragma once

#include <optional>
#include <string>

namespace pelu::platform {

class StartupEntries {
 public:
  virtual ~StartupEntries() = default;
  // Whether the launch entries can be read and changed at all.
  virtual bool open() = 0;
  // The command text of the launch entry `name`; nothing when it is missing
  // or unreadable.
  virtual std::optional<std::string> read_launch_entry(const std::string& name) = 0;
  // Each returns whether it removed something; failures are not reported.
  virtual bool delete_launch_entry(const std::string& name) = 0;
  virtual bool delete_approval_entry(const std::string& name) = 0;
  virtual bool delete_menu_link(const std::string& name) = 0;
};

}  // namespace pelu::platform
