// The shell's self-update plug-in: asks the update endpoints for the release
// manifest, compares its version with the installed one, downloads the
// installer it names with progress into a private temporary folder, verifies
// its minisign signature and starts it, then ends the program. The manifest
// and the installer are read up to their limits (ai/reply_limits.h).
//
// Everything here is platform-independent but the launch, which goes through
// the `Launcher` seam (posix_spawn in the program, a recorder in tests). The
// shell backends build one `make_self_updater` from the application
// context's "updater" settings and hand it out as `App::updater()`; the
// plug-in commands ("plugin:updater|check", ...) reach it through
// shell/invoke.cpp.
//
// On this platform the installer is an ELF executable or a "#!" script;
// Windows installers (NSIS "MZ", MSI compound files) are recognised and
// refused, since they cannot run here.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http_client.h"
#include "core/result.h"
#include "ocr_engine/file_write.h"
#include "shell/shell.h"

namespace pelu::shell::updater {

inline constexpr const char* kProgressEvent = "updater-download-progress";
inline constexpr const char* kNoSuccessStatus =
    "update endpoint did not respond with a successful status code";
inline constexpr const char* kNoValidManifest = "Could not fetch a valid release JSON from the remote";

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;           // base64 of the minisign public-key file
  std::string current_version;  // the installed version
  std::string target;           // operating system: "linux"
  std::string arch;             // processor: "x86_64", "aarch64", ...
  // The kind of the installed program, when it is known (it is not on this
  // platform); it selects the more specific target key first.
  std::optional<std::string> installer_kind;
  std::chrono::milliseconds check_timeout{30'000};
  // A download has no total time-out; it ends when nothing arrives this long.
  std::chrono::seconds download_stall_timeout{60};
};

// The running system's names: "linux" and "x86_64" (or the build's processor).
std::string current_target();
std::string current_arch();

// From the context's plug-in settings "updater" ("active", "endpoints",
// "pubkey") and its version; fails when the plug-in is switched off or the
// settings are missing.
Result<UpdaterConfig> updater_config_from(const AppContext& context);

// The endpoint with "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}" replaced ("unknown" when the installer kind is not known).
std::string fill_endpoint(std::string_view url, const UpdaterConfig& config);

// Target keys in the order they are looked up in "platforms".
std::vector<std::string> target_keys(const UpdaterConfig& config);

// Semantic versions (a leading "v" is allowed); ordered by precedence, the
// build part ignored.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
  std::string build;
};
Result<Version> parse_version(std::string_view text);
int compare_versions(const Version& a, const Version& b);  // <0, 0, >0

struct ReleasePlatform {
  std::string url;
  std::string signature;
};
struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::vector<std::pair<std::string, ReleasePlatform>> platforms;  // in the manifest's order
  std::optional<ReleasePlatform> top_level;                        // "url" and "signature" at the top
  Json raw;
};
Result<ReleaseManifest> parse_release_manifest(const Json& json);

// An update found by a check: what the pages see, and where it comes from.
struct PendingUpdate {
  UpdateInfo info;
  std::string url;
  std::string signature;
};

// One endpoint after the other until one yields a manifest. None when an
// endpoint answers 204 or the manifest's version is not newer.
Result<std::optional<PendingUpdate>> check_for_update(const ai::HttpClient& http,
                                                      const UpdaterConfig& config);

// Downloads the installer into `file` as it arrives (at most the client's
// `body_limit` bytes, whether a length is announced or not), reporting
// Started, Progress and Finished. Ends early (with an error) when `cancel`
// becomes true.
Status download_update(const ai::HttpClient& http, const PendingUpdate& update,
                       const DownloadProgress& progress, const std::atomic<bool>& cancel,
                       ocr_engine::PartialFile& file);

enum class InstallerKind { Nsis, Msi, Executable, Script, Unknown };
InstallerKind installer_kind_of(std::string_view bytes);

// Starts a program detached from this one, with these arguments.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Status launch(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
};
// posix_spawn in a session of its own, with this process's environment.
std::shared_ptr<Launcher> make_spawn_launcher();

// Starts the verified installer, which the download left in a fresh private
// folder (folder and file for the owner only, a fixed file name). Refuses
// installers this platform cannot run.
Status install_update(const std::filesystem::path& verified_installer, Launcher& launcher);

struct SelfUpdaterDeps {
  std::shared_ptr<const ai::HttpClient> check_http;     // built when none
  std::shared_ptr<const ai::HttpClient> download_http;  // built when none
  std::shared_ptr<Launcher> launcher;                   // make_spawn_launcher() when none
  std::function<void(int)> exit;                        // ends the program with this status
  std::filesystem::path temp_root;                      // the system's temporary folder when empty
};

// The plug-in: holds the update of the last check and the verified download,
// and runs posted jobs on a thread of its own.
Result<std::unique_ptr<Updater>> make_self_updater(UpdaterConfig config, SelfUpdaterDeps deps);

// The payload of one "updater-download-progress" event, as the pages read it.
Json download_event_json(const DownloadEvent& event);
// The answer of "plugin:updater|check" for an update.
Json update_info_json(const UpdateInfo& info);

}  // namespace pelu::shell::updater
