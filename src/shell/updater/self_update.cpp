/*
 * Finds, downloads, verifies and starts updates of this program. A check asks the endpoints for a
 * release manifest and remembers a newer release as pending; a download streams that release into
 * a private folder, checks its signature and remembers the file as verified; an install takes the
 * verified file and launches it. The steps must run in that order, and the pending and verified
 * states they hand on are shared under one mutex, which is not held during network or disk
 * transfers. Callers can post work to a thread the updater owns. The version, manifest and
 * endpoint helpers are free functions that keep no state.
 */
#include "shell/updater/self_update.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "ai/supabase_proxy.h"
#include "ocr_engine/file_write.h"
#include "shell/updater/minisign.h"

// POSIX leaves this declaration to the program. The launched installer gets this process's
// environment through it.
extern char** environ;

namespace pelu::shell::updater {
namespace {

constexpr std::string_view kInstallerFileName = "pelu-update-installer";
constexpr std::string_view kPartialInstallerFileName = "pelu-update-installer.part";

// Cleanup is best effort: errors are dropped, because the callers already have a result of their
// own to report.
void remove_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

// A fresh folder for the owner only under `temp_root` (the system's
// temporary folder when empty).
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& temp_root) {
  std::error_code error;
  const std::filesystem::path root =
      temp_root.empty() ? std::filesystem::temp_directory_path(error) : temp_root;
  if (error) return Err{"no temporary folder for the update: " + error.message()};
  // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, so it
  // needs this writable copy, which afterwards holds the real path.
  std::string folder_template = (root / "pelu-update-XXXXXX").string();
  if (::mkdtemp(folder_template.data()) == nullptr) {
    return Err{std::string("the update's temporary folder could not be made: ") + std::strerror(errno)};
  }
  return std::filesystem::path(folder_template);
}

// The file's bytes mapped for reading, so that a large installer is checked
// without a copy in memory.
class MappedFile {
 public:
  // Call it once per object, since the destructor unmaps a single mapping. O_NOFOLLOW makes the
  // open fail if the last part of the path is a symbolic link.
  Status map(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Err{std::string("the update could not be read: ") + std::strerror(errno)};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      // close may change errno, so the cause is saved first.
      const int cause = errno;
      ::close(fd);
      return Err{std::string("the update could not be read: ") + std::strerror(cause)};
    }
    size_ = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file succeeds without a mapping and reads as an
    // empty view. The mapping stays valid after the descriptor is closed.
    if (size_ > 0) {
      void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        const int cause = errno;
        ::close(fd);
        size_ = 0;
        return Err{std::string("the update could not be read: ") + std::strerror(cause)};
      }
      data_ = data;
    }
    ::close(fd);
    return {};
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  // The view points into the mapping and ends with this object.
  std::string_view bytes() const {
    return data_ == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again and the loop ends. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts "0" and "10" but not "", "01" or "+1". A number beyond 64 bits makes from_chars report
// an error, so it is rejected rather than wrapped.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Splits dot-separated identifiers and checks each one; an empty part, as in "a..b" or "a.",
// fails. With `numeric_rule`, "01" fails but "0" and "01a" pass. Parts found before a failure stay
// in `out`, so callers must discard it when the result is false.
bool valid_identifiers(std::string_view text, std::vector<std::string>* out, bool numeric_rule) {
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() ||
        part.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
            std::string_view::npos) {
      return false;
    }
    if (numeric_rule && is_digits(part) && part.size() > 1 && part.front() == '0') return false;
    if (out) out->emplace_back(part);
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

// A missing key and a null both mean no text. `valid` is only ever lowered, so one flag can gather
// the outcome of several calls and must start as true.
std::optional<std::string> optional_text(const Json& json, const char* key, bool& valid) {
  auto found = json.find(key);
  if (found == json.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    valid = false;
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::optional<ReleasePlatform> platform_from(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto url = json.find("url");
  auto signature = json.find("signature");
  if (url == json.end() || !url->is_string() || signature == json.end() || !signature->is_string()) {
    return std::nullopt;
  }
  return ReleasePlatform{url->get<std::string>(), signature->get<std::string>()};
}

std::string keys_text(const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) text += (text.empty() ? "\"" : ", \"") + key + "\"";
  return text;
}

// The posted jobs, one at a time on a thread of the updater's own.
class JobThread {
 public:
  JobThread() : thread_([this] { run(); }) {}
  // Jobs still queued are run before the join returns, because the loop ends only on an empty
  // queue. The destructor must not run on this thread itself, which cannot join itself.
  ~JobThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
  }

 private:
  void run() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Reached with an empty queue only when stopping; otherwise the wait would have gone on.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // The job runs without the lock, so it can post further jobs, and callers of post() do not
      // wait for it.
      try {
        job();
      } catch (...) {
        // A job answers its own caller; nothing may end this thread.
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest exists
};

// Starts the program by its path, without a PATH search, and does not wait for it: success means
// that it was started, not that it installed anything.
class SpawnLauncher final : public Launcher {
 public:
  Status launch(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in `argv_text`, which must not grow or change from here
    // until the spawn.
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (int error = posix_spawnattr_init(&attributes); error != 0) {
      return Err{std::string("the installer could not be started: ") + std::strerror(error)};
    }
    // Its own session, so it outlives this program; no signal blocked or
    // ignored that this process blocks or ignores.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask and the default signals set above take effect only with their flags; without them
    // the child would inherit this process's settings.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    // posix_spawn returns its error code directly, so errno is not used here.
    const int error =
        posix_spawn(&child, argv_text.front().c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return Err{std::string("the installer could not be started: ") + std::strerror(error)};
    return {};
  }
};

class SelfUpdater final : public Updater {
 public:
  SelfUpdater(UpdaterConfig config, SelfUpdaterDeps deps)
      : config_(std::move(config)), deps_(std::move(deps)) {}
  ~SelfUpdater() override {
    // The flag must be set before the join below, or the join would wait for a whole download.
    // Once the thread has ended, no job can touch `verified_`, so its folder is removed last and
    // without the lock.
    cancel_ = true;  // a running download ends at its next piece
    jobs_.reset();
    if (verified_) remove_folder(verified_->folder);
  }

  // The request runs before the lock is taken. Whatever its outcome, an installer downloaded
  // earlier is dropped, and a failed check also clears the pending update, so a later download
  // needs a new successful check.
  Result<std::optional<UpdateInfo>> check() override {
    auto found = check_for_update(*deps_.check_http, config_);
    std::lock_guard lock(mutex_);
    drop_verified();
    if (!found.ok()) {
      pending_.reset();
      return Err{found.take_error()};
    }
    pending_ = found.value();
    if (!pending_) return std::optional<UpdateInfo>();
    return std::optional<UpdateInfo>(pending_->info);
  }

  // Works on its own copy of the pending update, so a check on another thread can replace
  // `pending_` meanwhile. The public key is parsed before the transfer, so a bad key fails without
  // downloading anything. On failure the new folder is removed with whatever was saved in it.
  Status download(const DownloadProgress& progress) override {
    std::optional<PendingUpdate> update;
    {
      std::lock_guard lock(mutex_);
      update = pending_;
      drop_verified();
    }
    if (!update) return Err{"there is no update to download: check for updates first"};
    auto key = parse_minisign_public_key(config_.pubkey);
    if (!key.ok()) return Err{key.take_error()};
    auto folder = make_private_folder(deps_.temp_root);
    if (!folder.ok()) return Err{folder.take_error()};
    auto saved = download_verified(*update, key.value(), progress, folder.value());
    if (!saved.ok()) {
      remove_folder(folder.value());
      return Err{saved.take_error()};
    }
    std::lock_guard lock(mutex_);
    // Another download may have finished while this one ran without the lock; overwriting its
    // entry would leave its folder behind.
    drop_verified();
    verified_ = VerifiedInstaller{folder.value(), std::move(saved).value()};
    return {};
  }

  // Swapping the installer out under the lock means that two calls cannot launch the same file. A
  // failed launch deletes it, so a new download is needed. After a successful launch the folder
  // stays, because the installer runs from it, and the destructor no longer knows of it.
  Status install() override {
    std::optional<VerifiedInstaller> installer;
    {
      std::lock_guard lock(mutex_);
      installer.swap(verified_);
    }
    if (!installer) return Err{"there is no verified update to install: download it first"};
    if (auto started = install_update(installer->file, *deps_.launcher); !started.ok()) {
      remove_folder(installer->folder);
      return started;
    }
    if (deps_.exit) deps_.exit(0);
    return {};
  }

  Status download_and_install(const DownloadProgress& progress) override {
    if (auto downloaded = download(progress); !downloaded.ok()) return downloaded;
    return install();
  }

  void post(std::function<void()> job) override { jobs_->post(std::move(job)); }

 private:
  struct VerifiedInstaller {
    std::filesystem::path folder;  // private, holds only `file`
    std::filesystem::path file;
  };

  // The installer downloaded into `folder` as it arrives, its signature
  // checked and then given its final name.
  Result<std::filesystem::path> download_verified(const PendingUpdate& update, const MinisignPublicKey& key,
                                                  const DownloadProgress& progress,
                                                  const std::filesystem::path& folder) {
    ocr_engine::PartialFile partial;
    if (auto failure = ocr_engine::PartialFile::open(folder / kPartialInstallerFileName, partial, S_IRWXU)) {
      return Err{"the update could not be saved: " + failure->cause};
    }
    // Exactly owner read, write and run, whatever the process's umask.
    if (::fchmod(partial.descriptor(), S_IRWXU) != 0) {
      return Err{std::string("the update could not be saved: ") + std::strerror(errno)};
    }
    // The bytes stay under the partial name until the signature has held, so the final name is
    // never given to an unverified file.
    if (auto downloaded = download_update(*deps_.download_http, update, progress, cancel_, partial);
        !downloaded.ok()) {
      return Err{downloaded.take_error()};
    }
    {
      // The signature is checked over what the file on disk holds, not over the pieces as they
      // arrived. The inner scope unmaps the file before it gets its final name.
      MappedFile mapped;
      if (auto read = mapped.map(partial.path()); !read.ok()) return Err{read.take_error()};
      if (auto verified = verify_minisign(key, update.signature, mapped.bytes()); !verified.ok()) {
        return Err{verified.take_error()};
      }
    }
    const std::filesystem::path file = folder / kInstallerFileName;
    if (auto failure = partial.commit(file)) return Err{"the update could not be saved: " + failure->cause};
    return file;
  }

  // Call with `mutex_` held. The folder goes first, as its path is lost with the reset.
  void drop_verified() {
    if (verified_) remove_folder(verified_->folder);
    verified_.reset();
  }

  UpdaterConfig config_;
  SelfUpdaterDeps deps_;
  // Set once, in the destructor, and not cleared again, so a download still queued then is
  // cancelled too.
  std::atomic<bool> cancel_{false};
  // Guards `pending_` and `verified_`.
  std::mutex mutex_;
  std::optional<PendingUpdate> pending_;
  std::optional<VerifiedInstaller> verified_;  // the installer whose signature held
  // Declared last, so the thread starts after the members its jobs use exist.
  std::unique_ptr<JobThread> jobs_ = std::make_unique<JobThread>();
};

}  // namespace

std::string current_target() {
  return "linux";
}

// The names become part of the manifest's target keys, so they must match the spelling used there.
// An architecture not listed gives "linux-unknown", which finds an entry only if the manifest has
// that key.
std::string current_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

// Endpoints that are not strings are skipped, and it is an error when none is left. The key is
// taken as text and parsed only at download time. Settings not assigned here, such as the
// installer kind, keep the defaults of UpdaterConfig.
Result<UpdaterConfig> updater_config_from(const AppContext& context) {
  auto settings = context.plugin_config.find("updater");
  if (settings == context.plugin_config.end() || !settings->is_object()) {
    return Err{"the updater plug-in has no settings"};
  }
  if (settings->value("active", false) != true) return Err{"the updater plug-in is not active"};
  UpdaterConfig config;
  auto endpoints = settings->find("endpoints");
  if (endpoints != settings->end() && endpoints->is_array()) {
    for (const auto& endpoint : *endpoints) {
      if (endpoint.is_string()) config.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (config.endpoints.empty()) return Err{"the updater plug-in has no update endpoints"};
  auto pubkey = settings->find("pubkey");
  if (pubkey == settings->end() || !pubkey->is_string()) return Err{"the updater plug-in has no public key"};
  config.pubkey = pubkey->get<std::string>();
  config.current_version = context.version;
  config.target = current_target();
  config.arch = current_arch();
  return config;
}

// For version 1.2.3 on x86_64, "/{{target}}/{{arch}}/{{current_version}}" becomes
// "/linux/x86_64/1.2.3". Values are inserted as they are, without URL encoding.
std::string fill_endpoint(std::string_view url, const UpdaterConfig& config) {
  std::string filled(url);
  replace_all(filled, "{{current_version}}", config.current_version);
  replace_all(filled, "{{target}}", config.target);
  replace_all(filled, "{{arch}}", config.arch);
  replace_all(filled, "{{bundle_type}}", config.installer_kind.value_or("unknown"));
  return filled;
}

// The most specific key comes first, and the lookup relies on that order: kind "deb" gives
// "linux-x86_64-deb", then "linux-x86_64".
std::vector<std::string> target_keys(const UpdaterConfig& config) {
  const std::string base = config.target + "-" + config.arch;
  if (config.installer_kind) return {base + "-" + *config.installer_kind, base};
  return {base};
}

Result<Version> parse_version(std::string_view text) {
  const std::string original(text);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  Version version;
  // The build part is cut off before the dash is searched for, since it may contain dashes itself.
  // "v1.2.3-beta.1+exp-5" gives build "exp-5", pre-release "beta" and "1", and the numbers 1, 2
  // and 3.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1), nullptr, false)) return Err{"invalid version: " + original};
    version.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    if (!valid_identifiers(text.substr(dash + 1), &version.pre_release, true))
      return Err{"invalid version: " + original};
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos) || !parse_number(text.substr(0, dot), *parts[i])) {
      return Err{"invalid version: " + original};
    }
    if (i < 2) text.remove_prefix(dot + 1);
  }
  return version;
}

// Returns -1, 0 or 1 for older, equal or newer. Build metadata is not compared, so 1.0.0+a and
// 1.0.0+b are equal.
int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] :
       {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release comes before the release itself.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    if (x == y) continue;
    const bool x_number = is_digits(x), y_number = is_digits(y);
    if (x_number && y_number) {
      // Without leading zeros, which parse_version rejects, the longer number is the larger one:
      // "2" sorts before "10". Comparing as text also avoids overflow for numbers of any length.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    if (x_number != y_number) return x_number ? -1 : 1;  // numbers sort first
    return x < y ? -1 : 1;
  }
  // With all shared identifiers equal, the shorter list is older: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

Result<ReleaseManifest> parse_release_manifest(const Json& json) {
  if (!json.is_object()) return Err{"the release manifest is not a JSON object"};
  ReleaseManifest manifest;
  auto version = json.find("version");
  if (version == json.end() || !version->is_string()) return Err{"the release manifest has no version"};
  std::string_view version_text = version->get_ref<const std::string&>();
  if (!parse_version(version_text).ok())
    return Err{"the release manifest's version is not a semantic version"};
  // Reading the first character needs no check for empty text, because an empty version has
  // already failed to parse. The stored version has no leading "v".
  if (version_text.front() == 'v' || version_text.front() == 'V') version_text.remove_prefix(1);
  manifest.version = std::string(version_text);
  bool valid = true;
  manifest.notes = optional_text(json, "notes", valid);
  manifest.pub_date = optional_text(json, "pub_date", valid);
  if (!valid) return Err{"the release manifest's notes or date are not text"};
  // When "platforms" is present, a url and signature at the top level are not read. One malformed
  // entry rejects the whole manifest, even if it belongs to another system.
  if (auto platforms = json.find("platforms"); platforms != json.end()) {
    if (!platforms->is_object()) return Err{"the release manifest's platforms are not an object"};
    for (const auto& [key, entry] : platforms->items()) {
      auto platform = platform_from(entry);
      if (!platform) return Err{"the release manifest's platform " + key + " has no url and signature"};
      manifest.platforms.emplace_back(key, std::move(*platform));
    }
  } else {
    manifest.top_level = platform_from(json);
    if (!manifest.top_level) return Err{"the release manifest has neither platforms nor a url and signature"};
  }
  manifest.raw = json;
  return manifest;
}

// Endpoints are tried in order and the first valid manifest decides, even if a later endpoint
// offers a newer release. An endpoint that fails is skipped and its error kept, so when all fail
// the caller sees the last one. No value in a successful result means there is nothing newer.
Result<std::optional<PendingUpdate>> check_for_update(const ai::HttpClient& http,
                                                      const UpdaterConfig& config) {
  auto installed = parse_version(config.current_version);
  if (!installed.ok()) return Err{installed.take_error()};

  std::optional<ReleaseManifest> manifest;
  std::string last_error;
  for (const auto& endpoint : config.endpoints) {
    const std::string url = fill_endpoint(endpoint, config);
    if (!ai::is_allowed_backend_url(url)) {
      last_error =
          "update endpoint must use https (or http on a loopback host): " + ai::url_without_query(url);
      continue;
    }
    ai::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Accept", "application/json"}};
    auto reply = http.send(request);
    if (!reply.ok()) {
      last_error = reply.error();
      continue;
    }
    // No content is a definite answer that there is no update, so the remaining endpoints are not
    // asked.
    if (reply->status == 204) return std::optional<PendingUpdate>();
    if (reply->status < 200 || reply->status > 299) {
      last_error = kNoSuccessStatus;
      continue;
    }
    if (reply->body_error) {
      last_error = *reply->body_error;
      continue;
    }
    Json json = parse_json_or_discarded(reply->body);
    auto parsed =
        json.is_discarded() ? Result<ReleaseManifest>(Err{"not JSON"}) : parse_release_manifest(json);
    if (!parsed.ok()) {
      last_error = kNoValidManifest;
      continue;
    }
    manifest = std::move(parsed).value();
    break;
  }
  if (!manifest) return Err{last_error.empty() ? std::string(kNoValidManifest) : last_error};

  // Equal and older releases are not offered, so this path does not downgrade. It comes before the
  // platform lookup, so a manifest without an entry for this system is an error only when its
  // release is newer. The version was already parsed once with success, so value() holds one.
  if (compare_versions(parse_version(manifest->version).value(), installed.value()) <= 0) {
    return std::optional<PendingUpdate>();
  }
  // A top-level url and signature apply to every target, so the key search is skipped. Otherwise
  // the outer loop goes over the wanted keys, which lets the specific key win wherever it stands
  // in the manifest.
  std::optional<ReleasePlatform> platform = manifest->top_level;
  const auto keys = target_keys(config);
  for (std::size_t i = 0; !platform && i < keys.size(); ++i) {
    for (const auto& [key, entry] : manifest->platforms) {
      if (key == keys[i]) {
        platform = entry;
        break;
      }
    }
  }
  if (!platform) {
    return Err{"none of the target keys " + keys_text(keys) +
               " was found in the response's \"platforms\" object"};
  }
  PendingUpdate update;
  update.info.version = manifest->version;
  update.info.current_version = config.current_version;
  update.info.date = manifest->pub_date;
  update.info.body = manifest->notes;
  update.info.raw_json = manifest->raw;
  update.url = platform->url;
  update.signature = platform->signature;
  return std::optional<PendingUpdate>(std::move(update));
}

// Streams the body into `file` piece by piece and reports Started, then Progress for each saved
// piece, then Finished. Finished means that the transfer is complete; the signature is checked by
// the caller afterwards.
Status download_update(const ai::HttpClient& http, const PendingUpdate& update,
                       const DownloadProgress& progress, const std::atomic<bool>& cancel,
                       ocr_engine::PartialFile& file) {
  if (!ai::is_allowed_backend_url(update.url)) {
    return Err{"the update download must use https (or http on a loopback host): " +
               ai::url_without_query(update.url)};
  }
  auto report = [&](const DownloadEvent& event) {
    if (progress) progress(event);
  };
  bool started = false;
  // The body callback can answer only with true or false, so the cause of a failed write is kept
  // here until send returns.
  std::optional<std::string> write_error;
  ai::HttpRequest request;
  request.method = "GET";
  request.url = update.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.on_body = [&](const ai::HttpBodyPiece& piece) {
    if (cancel) return false;
    if (piece.status < 200 || piece.status > 299) return true;  // an error page: not the installer
    if (!started) {
      started = true;
      report({DownloadEvent::Kind::Started, 0, piece.content_length});
    }
    if (auto failure = file.append(piece.data)) {
      write_error = "the update could not be saved: " + failure->cause;
      return false;
    }
    // Reported after the append, so it counts saved bytes. The size is that of this piece, not a
    // running total.
    report({DownloadEvent::Kind::Progress, piece.data.size(), std::nullopt});
    return true;
  };
  auto reply = http.send(request);
  if (!reply.ok()) return Err{reply.take_error()};
  if (write_error) return Err{*write_error};
  if (reply->status < 200 || reply->status > 299) {
    return Err{"the update download did not respond with a successful status code: " +
               ai::status_text(reply->status)};
  }
  if (cancel) return Err{"the update download was cancelled"};
  if (reply->body_error) return Err{*reply->body_error};
  // An empty body never reaches the callback's Started report, so it is made up for here and
  // listeners still see Started before Finished.
  if (!started) report({DownloadEvent::Kind::Started, 0, reply->content_length});
  report({DownloadEvent::Kind::Finished, 0, std::nullopt});
  return {};
}

InstallerKind installer_kind_of(std::string_view bytes) {
  static constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (bytes.starts_with("MZ")) return InstallerKind::Nsis;
  if (bytes.starts_with(kCompoundFile)) return InstallerKind::Msi;
  // The literal is split because a hex escape takes in every hex digit that follows: in one piece,
  // the E would be read as part of the escape.
  if (bytes.starts_with("\x7f"
                        "ELF"))
    return InstallerKind::Executable;
  if (bytes.starts_with("#!")) return InstallerKind::Script;
  return InstallerKind::Unknown;
}

std::shared_ptr<Launcher> make_spawn_launcher() {
  return std::make_shared<SpawnLauncher>();
}

// Looks only at the file's first bytes to decide whether this system can run it; the signature
// must have been checked before. Files of the Windows kinds or an unknown kind are refused without
// a launch.
Status install_update(const std::filesystem::path& verified_installer, Launcher& launcher) {
  // Eight bytes are enough for the longest prefix that installer_kind_of compares.
  char head[8] = {};
  std::size_t got = 0;
  const int fd = ::open(verified_installer.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Err{std::string("the update could not be read: ") + std::strerror(errno)};
  // read may return fewer bytes than asked for, so it is repeated until the buffer is full. At the
  // end of the file or on an error the kind is judged from what arrived; an empty file counts as
  // unknown.
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  switch (installer_kind_of(std::string_view(head, got))) {
    case InstallerKind::Nsis:
      return Err{"the update is a Windows installer (NSIS), which cannot be installed on this system"};
    case InstallerKind::Msi:
      return Err{"the update is a Windows installer package (MSI), which cannot be installed on this system"};
    case InstallerKind::Unknown:
      return Err{"the update is not an installer this system can run"};
    case InstallerKind::Executable:
    case InstallerKind::Script:
      break;
  }
  return launcher.launch(verified_installer, {});
}

// Creates only the dependencies the caller left empty. The manifest client gets the check timeout;
// the download client gets the stall timeout instead, and each has its own size limit.
Result<std::unique_ptr<Updater>> make_self_updater(UpdaterConfig config, SelfUpdaterDeps deps) {
  if (!deps.check_http) {
    auto client = ai::HttpClient::create(
        ai::HttpClientOptions{config.check_timeout, true, std::nullopt, ai::kUpdateManifestLimit});
    if (!client.ok()) return Err{client.take_error()};
    deps.check_http = std::move(client).value();
  }
  if (!deps.download_http) {
    auto client = ai::HttpClient::create(
        ai::HttpClientOptions{std::nullopt, false, config.download_stall_timeout, ai::kUpdateInstallerLimit});
    if (!client.ok()) return Err{client.take_error()};
    deps.download_http = std::move(client).value();
  }
  if (!deps.launcher) deps.launcher = make_spawn_launcher();
  return std::unique_ptr<Updater>(std::make_unique<SelfUpdater>(std::move(config), std::move(deps)));
}

// Started has a "data" object even when the length is unknown, and it is then empty. Finished has
// no "data" at all.
Json download_event_json(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::Started: {
      Json data = Json::object();
      if (event.content_length) data["contentLength"] = *event.content_length;
      return Json{{"event", "Started"}, {"data", data}};
    }
    case DownloadEvent::Kind::Progress:
      return Json{{"event", "Progress"}, {"data", Json{{"chunkLength", event.chunk_length}}}};
    case DownloadEvent::Kind::Finished:
      break;
  }
  return Json{{"event", "Finished"}};
}

// A missing date or body leaves its key out instead of writing null.
Json update_info_json(const UpdateInfo& info) {
  Json json = Json::object();
  json["version"] = info.version;
  json["current_version"] = info.current_version;
  if (info.date) json["date"] = *info.date;
  if (info.body) json["body"] = *info.body;
  json["raw_json"] = info.raw_json;
  return json;
}

}  // namespace pelu::shell::updater
