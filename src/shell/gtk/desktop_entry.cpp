/*
 * Writes, removes and reads one autostart file, keeping no state between calls, so the file on
 * disk is the only record of the setting. Writing builds the key file in memory and saves it over
 * whatever the path held, which also turns a hidden entry back on. Failures come back as an Err
 * with the system's or GLib's text.
 */
#include "shell/gtk/desktop_entry.h"

#include <glib.h>

#include <fmt/format.h>

#include <system_error>

#include "platform/linux/xdg_entries.h"

namespace pelu::shell::gtk {

Status write_autostart_entry(const AutostartEntry& entry) {
  std::error_code error;
  std::filesystem::create_directories(entry.file.parent_path(), error);
  if (error) return Err{fmt::format("autostart folder: {}", error.message())};
  // The program goes first and its arguments follow: /opt/app with --hidden gives the two words
  // /opt/app and --hidden.
  std::vector<std::string> words{entry.executable.string()};
  words.insert(words.end(), entry.args.begin(), entry.args.end());
  auto exec = platform::linux_desktop::exec_line(words);
  if (!exec) return Err{"autostart entry: the command cannot be written into a desktop entry"};
  GKeyFile* file = g_key_file_new();
  const char* group = "Desktop Entry";
  g_key_file_set_string(file, group, "Type", "Application");
  g_key_file_set_string(file, group, "Version", "1.0");
  g_key_file_set_string(file, group, "Name", entry.name.c_str());
  // set_string adds the key-file escapes on top of the Exec quoting.
  g_key_file_set_string(file, group, "Exec", exec->c_str());
  g_key_file_set_boolean(file, group, "Terminal", FALSE);
  g_key_file_set_boolean(file, group, "Hidden", FALSE);
  g_key_file_set_boolean(file, group, "X-GNOME-Autostart-enabled", TRUE);
  GError* gerror = nullptr;
  gboolean saved = g_key_file_save_to_file(file, entry.file.c_str(), &gerror);
  g_key_file_unref(file);
  if (!saved) {
    // The message belongs to gerror, so it is copied before the error is freed.
    std::string text = gerror ? gerror->message : "unknown error";
    if (gerror) g_error_free(gerror);
    return Err{fmt::format("autostart entry: {}", text)};
  }
  return {};
}

Status remove_autostart_entry(const std::filesystem::path& file) {
  std::error_code error;
  // A missing file shows only in the return value, not in error, so it ends as success.
  std::filesystem::remove(file, error);
  if (error) return Err{fmt::format("autostart entry: {}", error.message())};
  return {};
}

Result<bool> autostart_entry_enabled(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return false;
  GKeyFile* keys = g_key_file_new();
  GError* gerror = nullptr;
  if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, &gerror)) {
    std::string text = gerror ? gerror->message : "unknown error";
    if (gerror) g_error_free(gerror);
    g_key_file_unref(keys);
    return Err{fmt::format("autostart entry: {}", text)};
  }
  // With no error slot, a missing or unparsable Hidden key reads as FALSE, so such an entry counts
  // as enabled.
  gboolean hidden = g_key_file_get_boolean(keys, "Desktop Entry", "Hidden", nullptr);
  g_key_file_unref(keys);
  return !hidden;
}

}  // namespace pelu::shell::gtk
