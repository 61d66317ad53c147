#include "store/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "core/file_read.h"
#include "shell/shell.h"

namespace pelu::store {
namespace {

std::string os_error(std::string_view step, int error_number) {
  return fmt::format("{}: {}", step, std::strerror(error_number));
}

// Reads the whole file; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& file) {
  auto content = read_whole_file(file);
  if (!content) return std::nullopt;
  return std::move(content).value();
}

Status write_all(int fd, std::string_view content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return Err{os_error("write settings file", errno)};
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

// The stores open in this process, by file path.
struct Registry {
  std::mutex mutex;
  std::map<std::filesystem::path, SettingsStorePtr> stores;
};

Registry& registry() {
  // Never destroyed: the exit save may run while static objects are torn down.
  static auto* instance = new Registry();
  return *instance;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing a file

Status write_file_atomically(const std::filesystem::path& file, std::string_view content) {
  std::error_code ec;
  const std::filesystem::path folder = file.parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return Err{fmt::format("create settings folder: {}", ec.message())};
  }
  std::filesystem::path temp = file;
  temp += ".tmp";

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Err{os_error("create temporary settings file", errno)};
  // The new file keeps the permissions of the one it replaces.
  struct stat old_file {};
  if (::stat(file.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode)) {
    (void)::fchmod(fd, old_file.st_mode & 07777);
  }
  Status status = write_all(fd, content);
  if (status.ok() && ::fsync(fd) != 0) status = Err{os_error("sync settings file", errno)};
  if (::close(fd) != 0 && status.ok()) status = Err{os_error("close settings file", errno)};
  if (status.ok() && ::rename(temp.c_str(), file.c_str()) != 0) {
    status = Err{os_error("replace settings file", errno)};
  }
  if (!status.ok()) {
    ::unlink(temp.c_str());
    return status;
  }
  // Make the rename itself durable; the new content is in place either way.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

// ---------------------------------------------------------------------------
// SettingsStore

SettingsStore::SettingsStore(std::filesystem::path file, std::chrono::milliseconds delayed_write)
    : file_(std::move(file)), delay_(delayed_write) {}

std::shared_ptr<SettingsStore> SettingsStore::load(std::filesystem::path file,
                                                   std::chrono::milliseconds delayed_write) {
  std::shared_ptr<SettingsStore> store(new SettingsStore(std::move(file), delayed_write));
  auto content = read_file(store->file_);
  Json parsed = content ? parse_json_or_discarded(*content) : Json();
  if (parsed.is_object()) {
    store->values_ = std::move(parsed);
  } else {
    // A file is there that cannot be read or is not the store (an empty one
    // aside): the first write moves it aside instead of destroying it. A
    // folder in its place stays, and the writes fail.
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(store->file_, ec).type();
    const bool empty_file = type == std::filesystem::file_type::regular && content && content->empty();
    store->unread_file_ = type != std::filesystem::file_type::not_found &&
                          type != std::filesystem::file_type::directory && !empty_file;
  }
  std::weak_ptr<SettingsStore> weak = store;
  store->debounce_ = std::make_unique<async_runtime::DebouncedCall>(store->delay_, [weak] {
    if (auto self = weak.lock()) self->delayed_write();
  });
  return store;
}

std::optional<Json> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

void SettingsStore::set(std::string_view key, Json value) {
  {
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    unsaved_ = true;
  }
  debounce_->schedule();
}

std::string SettingsStore::serialize() const {
  std::lock_guard lock(mutex_);
  return values_.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::uint64_t SettingsStore::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

Status SettingsStore::save() {
  std::lock_guard write_lock(write_mutex_);
  return write_locked();
}

void SettingsStore::drop_pending_write() {
  std::lock_guard write_lock(write_mutex_);
  std::lock_guard lock(mutex_);
  unsaved_ = false;
}

Status SettingsStore::write_locked() {
  std::string content;
  {
    std::lock_guard lock(mutex_);
    content = values_.dump(2, ' ', false, Json::error_handler_t::replace);
    unsaved_ = false;
  }
  Status status;
  if (unread_file_) {
    std::filesystem::path aside = file_;
    aside += kUnreadSuffix;
    if (::rename(file_.c_str(), aside.c_str()) == 0 || errno == ENOENT) {
      unread_file_ = false;
    } else {
      status = Err{os_error("move the unreadable settings file aside", errno)};
    }
  }
  if (status.ok()) status = write_file_atomically(file_, content);
  std::lock_guard lock(mutex_);
  if (status.ok()) {
    ++writes_;
  } else {
    unsaved_ = true;  // the next write still has to bring the file up to date
  }
  return status;
}

void SettingsStore::delayed_write() {
  std::lock_guard write_lock(write_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (!unsaved_) return;  // an explicit save already wrote this change, or it was dropped
  }
  Status status = write_locked();
  if (!status.ok()) spdlog::warn("settings store: delayed write of {} failed: {}", file_.string(), status.error());
}

// ---------------------------------------------------------------------------
// The process's stores

Result<SettingsStorePtr> open_settings_store(shell::App& app) {
  const auto& folder = app.paths().app_config_dir;
  if (!folder || folder->empty()) return Err{"settings store: the settings folder cannot be resolved"};
  std::filesystem::path file = *folder / kSettingsFileName;
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.stores.find(file);
  if (found != reg.stores.end()) return found->second;
  auto store = SettingsStore::load(file);
  reg.stores.emplace(file, store);
  return store;
}

void flush_settings_store() {
  std::vector<SettingsStorePtr> stores;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (const auto& [path, store] : reg.stores) stores.push_back(store);
  }
  for (const auto& store : stores) {
    Status status = store->save();
    if (!status.ok()) spdlog::error("settings store: save at exit of {} failed: {}", store->file().string(), status.error());
  }
}

void forget_settings_store(const std::filesystem::path& settings_folder) {
  auto& reg = registry();
  SettingsStorePtr store;
  {
    std::lock_guard lock(reg.mutex);
    auto found = reg.stores.find(settings_folder / kSettingsFileName);
    if (found == reg.stores.end()) return;
    store = std::move(found->second);
    reg.stores.erase(found);
  }
  store->drop_pending_write();
}

}  // namespace pelu::store
