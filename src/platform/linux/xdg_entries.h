// The XDG desktop entries that stand for the system's per-user registrations:
//   - the URL scheme handler: "<scheme>-url-handler.desktop" in
//     $XDG_DATA_HOME/applications (~/.local/share/applications) with
//     MimeType=x-scheme-handler/<scheme>; and Exec="<exe>" %u, then made the
//     default handler with `xdg-mime default` when that program exists;
//   - launch entries: "<name>.desktop" in $XDG_CONFIG_HOME/autostart
//     (~/.config/autostart), except the current product's "Pelu", which is the
//     desktop shell's own "com.morvanta.pelu.desktop"; the entry's Exec is its
//     command text and its approval twin is the same file (disabled is
//     Hidden=true);
//   - menu links: "<name>.desktop" in $XDG_DATA_HOME/applications.
// Plain file work; no desktop libraries. Called from the setup routine.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/startup_entries.h"
#include "platform/url_scheme.h"

namespace pelu::platform::linux_desktop {

std::optional<std::filesystem::path> xdg_config_home();
std::optional<std::filesystem::path> xdg_data_home();

// An Exec value as a key-file library takes it: each word in double quotes,
// with `"`, `` ` ``, `$` and `\` escaped and "%" written as "%%"; nothing for
// text that cannot stand in an entry (control characters).
std::optional<std::string> exec_line(const std::vector<std::string>& words);
// One argument of an Exec line as raw entry text: `exec_line` with the
// entry's string escaping on top (every backslash doubled).
std::optional<std::string> quote_exec_argument(const std::string& argument);

// The file name of the scheme's handler entry: "pelu-url-handler.desktop".
std::string url_scheme_entry_name(const std::string& scheme);
// The whole handler entry; nothing when the executable path cannot be quoted.
std::optional<std::string> url_scheme_entry(const UrlSchemeRegistration& registration);

// Writes the handler entry into `applications` (created when missing), through
// a temporary file renamed over the old one. Does not run xdg-mime.
Status write_url_scheme_entry(const UrlSchemeRegistration& registration, const std::filesystem::path& applications);

// The real registrar: the entry in $XDG_DATA_HOME/applications, then
// `xdg-mime default <entry> x-scheme-handler/<scheme>` when xdg-mime is on
// the PATH (its outcome is not looked at).
Status register_url_scheme(const UrlSchemeRegistration& registration);

// The value of `key` in the [Desktop Entry] group of the entry file; nothing
// when the file cannot be read or has no such group; "" when the key is absent.
std::optional<std::string> read_desktop_entry_value(const std::filesystem::path& file, const std::string& key);

class XdgStartupEntries : public StartupEntries {
 public:
  // Folders of launch entries and of menu links; an empty path stands for a
  // folder that cannot be named. `file_names` maps an entry name to the stem
  // of its file where the two differ.
  XdgStartupEntries(std::filesystem::path autostart, std::filesystem::path applications,
                    std::map<std::string, std::string> file_names = default_file_names());
  // "Pelu" -> "com.morvanta.pelu".
  static std::map<std::string, std::string> default_file_names();
  // $XDG_CONFIG_HOME/autostart and $XDG_DATA_HOME/applications.
  static XdgStartupEntries for_current_user();

  bool open() override;
  std::optional<std::string> read_launch_entry(const std::string& name) override;
  bool delete_launch_entry(const std::string& name) override;
  bool delete_approval_entry(const std::string& name) override;
  bool delete_menu_link(const std::string& name) override;

 private:
  std::filesystem::path autostart_;
  std::filesystem::path applications_;
  std::map<std::string, std::string> file_names_;

  std::filesystem::path launch_file(const std::string& name) const;
};

}  // namespace pelu::platform::linux_desktop
