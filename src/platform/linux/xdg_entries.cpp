/*
 * Locates, writes, reads and deletes the current user's desktop entry files. For a URL scheme, the
 * entry text is composed first, then written to disk, and only then offered to xdg-mime as the
 * default handler. For startup entries and menu links, a name is turned into a path, and an empty
 * path means there is no such file: reading it gives nothing and deleting it gives false.
 * XdgStartupEntries works on the folders it was built with, while scheme registration looks its
 * folder up from the environment on each call.
 */
#include "platform/linux/xdg_entries.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/file_write.h"

extern char** environ;

namespace pelu::platform::linux_desktop {
namespace {

// The fallback is joined to HOME only: with HOME=/home/u and no XDG_CONFIG_HOME, ".config" gives
// /home/u/.config, while an absolute variable is taken as it stands. HOME must be absolute too, so
// a returned path never depends on the working directory.
std::optional<std::filesystem::path> xdg_home(const char* variable, const char* fallback) {
  // The XDG rule: an unset, empty or relative variable falls back.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / fallback;
  return std::nullopt;
}

// True only when something was really removed. The error_code overload does not throw on a file
// system error, so a missing file and a failed removal both come back as false.
bool remove_file(const std::filesystem::path& path) {
  if (path.empty()) return false;
  std::error_code error;
  return std::filesystem::remove(path, error);
}

std::filesystem::path entry_file(const std::filesystem::path& folder, const std::string& name) {
  // A name never reaches outside its folder.
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
  // The suffix is appended as text because names may contain dots: "com.morvanta.pelu" must become
  // "com.morvanta.pelu.desktop", whereas replace_extension would cut off ".pelu".
  return folder / (name + ".desktop");
}

std::optional<std::filesystem::path> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty PATH element traditionally means the working directory; it is skipped, so the
    // program is never picked up from there.
    if (folder.empty()) continue;
    auto candidate = std::filesystem::path(folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Runs the program with its output discarded and waits for it.
void run_quietly(const std::filesystem::path& program, std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions take effect in the child only; the parent's own standard streams stay as they
  // are.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The array points into the strings of `args`, which is why they are taken by value and must
  // live until the spawn returns. posix_spawn finds the end by the null pointer.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // Waiting reaps the child so that no zombie is left; a wait interrupted by a signal is started
    // again. The exit status is dropped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

std::optional<std::filesystem::path> xdg_config_home() { return xdg_home("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> xdg_data_home() { return xdg_home("XDG_DATA_HOME", ".local/share"); }

// The words `/opt/my app` and `50%` give `"/opt/my app" "50%%"`. One unusable character rejects
// the whole line, and an empty list gives an empty line.
std::optional<std::string> exec_line(const std::vector<std::string>& words) {
  // Each word in double quotes, " ` $ and \ taking a backslash; % is written
  // %% (field codes). Control characters cannot stand in an entry.
  std::string line;
  for (const auto& word : words) {
    if (!line.empty()) line += ' ';
    line += '"';
    for (char c : word) {
      // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass for
      // control characters without this cast.
      auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) return std::nullopt;
      if (c == '"' || c == '`' || c == '$' || c == '\\') line += '\\';
      if (c == '%') line += '%';
      line += c;
    }
    line += '"';
  }
  return line;
}

// For the argument `/opt/a$b`, exec_line gives `"/opt/a\$b"` and the doubling here gives
// `"/opt/a\\$b"`. A reader undoes the two layers in the opposite order.
std::optional<std::string> quote_exec_argument(const std::string& argument) {
  // The entry's string escaping doubles every backslash of the Exec quoting.
  auto word = exec_line({argument});
  if (!word) return std::nullopt;
  std::string escaped;
  for (char c : *word) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string url_scheme_entry_name(const std::string& scheme) { return scheme + "-url-handler.desktop"; }

std::optional<std::string> url_scheme_entry(const UrlSchemeRegistration& registration) {
  if (registration.executable.empty()) return std::nullopt;
  auto exec = quote_exec_argument(registration.executable.string());
  if (!exec) return std::nullopt;
  std::string entry;
  entry += "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=URL:" + registration.identifier + " protocol\n";
  // The field code stays outside the quoted word and keeps its single %, so the launcher replaces
  // it with the URL; a % in the path itself was doubled by the quoting.
  entry += "Exec=" + *exec + " %u\n";
  entry += "MimeType=x-scheme-handler/" + registration.scheme + ";\n";
  entry += "NoDisplay=true\n";
  entry += "Terminal=false\n";
  return entry;
}

Status write_url_scheme_entry(const UrlSchemeRegistration& registration, const std::filesystem::path& applications) {
  // The text is built before the disk is touched, so a path that cannot be quoted leaves no new
  // folder behind.
  auto entry = url_scheme_entry(registration);
  if (!entry) return Err{"the executable path cannot be written into a desktop entry"};
  std::error_code error;
  // A folder that already exists is not an error here.
  std::filesystem::create_directories(applications, error);
  if (error) return Err{"cannot create " + applications.string() + ": " + error.message()};
  auto target = applications / url_scheme_entry_name(registration.scheme);
  if (auto written = write_file_atomically(target, *entry, "desktop entry"); !written.ok()) {
    return Err{"cannot write " + target.string() + ": " + written.error()};
  }
  return {};
}

Status register_url_scheme(const UrlSchemeRegistration& registration) {
  auto data = xdg_data_home();
  if (!data) return Err{"no data folder for the current user"};
  // A failed write ends the registration before xdg-mime runs, so the default is not pointed at an
  // entry that could not be written. A missing xdg-mime still counts as success.
  if (Status written = write_url_scheme_entry(registration, *data / "applications"); !written.ok()) return written;
  if (auto xdg_mime = find_on_path("xdg-mime")) {
    // The first word is the child's argv[0]; the file to run is passed separately.
    run_quietly(*xdg_mime, {"xdg-mime", "default", url_scheme_entry_name(registration.scheme),
                            "x-scheme-handler/" + registration.scheme});
  }
  return {};
}

// The first matching key wins, even if the group appears again later. The value is returned as raw
// entry text: escapes are not undone, so doubled backslashes stay doubled.
std::optional<std::string> read_desktop_entry_value(const std::filesystem::path& file, const std::string& key) {
  std::ifstream input(file);
  if (!input) return std::nullopt;
  std::string line;
  bool in_group = false, seen_group = false;
  std::string value;
  bool found = false;
  while (std::getline(input, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Any other group header switches matching off, so a key of the same name in an action group
      // is not mistaken for the main one.
      in_group = line == "[Desktop Entry]";
      seen_group = seen_group || in_group;
      continue;
    }
    // Reading goes on after a match, so a read error further down still makes the result nothing.
    if (!in_group || found) continue;
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != key) continue;
    value = line.substr(equals + 1);
    // For a value of spaces only, the search gives npos and the erase clears the whole string.
    // `Exec = foo` yields "foo".
    value.erase(0, value.find_first_not_of(' '));
    found = true;
  }
  // Reaching the end of the file does not set badbit; only a real read error does.
  if (input.bad() || !seen_group) return std::nullopt;
  return value;
}

XdgStartupEntries::XdgStartupEntries(std::filesystem::path autostart, std::filesystem::path applications,
                                     std::map<std::string, std::string> file_names)
    : autostart_(std::move(autostart)), applications_(std::move(applications)), file_names_(std::move(file_names)) {}

std::map<std::string, std::string> XdgStartupEntries::default_file_names() { return {{"Pelu", "com.morvanta.pelu"}}; }

// A name without a mapping is its own file stem. Mapped stems go through the same check in
// entry_file, so a bad one also gives an empty path.
std::filesystem::path XdgStartupEntries::launch_file(const std::string& name) const {
  auto found = file_names_.find(name);
  return entry_file(autostart_, found == file_names_.end() ? name : found->second);
}

XdgStartupEntries XdgStartupEntries::for_current_user() {
  auto config = xdg_config_home();
  auto data = xdg_data_home();
  // An unknown home must stay an empty path: joining "autostart" to nothing would name a folder
  // relative to the working directory.
  return XdgStartupEntries(config ? *config / "autostart" : std::filesystem::path(),
                           data ? *data / "applications" : std::filesystem::path());
}

// Tells only whether the folder can be named; the disk is not touched, so the folder may not
// exist.
bool XdgStartupEntries::open() { return !autostart_.empty(); }

std::optional<std::string> XdgStartupEntries::read_launch_entry(const std::string& name) {
  auto file = launch_file(name);
  if (file.empty()) return std::nullopt;
  return read_desktop_entry_value(file, "Exec");
}

bool XdgStartupEntries::delete_launch_entry(const std::string& name) { return remove_file(launch_file(name)); }

// The approval state (Hidden=true) lives in the launch entry itself, so the
// twin goes with the entry; removing it again finds nothing once the entry is gone.
bool XdgStartupEntries::delete_approval_entry(const std::string& name) { return remove_file(launch_file(name)); }

// Menu links use the name as given; the file name mapping applies to launch entries only.
bool XdgStartupEntries::delete_menu_link(const std::string& name) { return remove_file(entry_file(applications_, name)); }

}  // namespace pelu::platform::linux_desktop
