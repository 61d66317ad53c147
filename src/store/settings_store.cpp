#include "store/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "core/file_read.h"
#include "core/file_write.h"
#include "ocr_engine/allocator.h"
#include "shell/shell.h"

namespace pelu::store {
namespace {

// A text this long (a history of long entries) leaves its pages to the
// system once it is parsed or written, rather than in the heap.
constexpr std::size_t kLargeFileText = 16 * 1024 * 1024;

// Reads the whole file; nothing when it cannot be opened or read, or is not a
// regular file (a FIFO there must not hold up the start).
std::optional<std::string> read_file(const std::filesystem::path& file) {
  auto content = read_regular_file(file);
  if (!content) return std::nullopt;
  return std::move(content).value();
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
// SettingsStore

SettingsStore::SettingsStore(std::filesystem::path file, std::chrono::milliseconds delayed_write)
    : file_(std::move(file)), delay_(delayed_write) {}

std::shared_ptr<SettingsStore> SettingsStore::load(std::filesystem::path file,
                                                   std::chrono::milliseconds delayed_write) {
  std::shared_ptr<SettingsStore> store(new SettingsStore(std::move(file), delayed_write));
  auto content = read_file(store->file_);
  Json parsed = content ? parse_json_or_discarded(*content) : Json();
  const bool large = content && content->size() > kLargeFileText;
  const bool empty_content = content && content->empty();
  content.reset();
  if (large) ocr_engine::release_free_heap_memory();
  if (parsed.is_object()) {
    store->values_ = std::move(parsed);
  } else {
    // A file is there that cannot be read or is not the store (an empty one
    // aside), or a link that leads nowhere: the first write moves it aside
    // instead of destroying it. A folder, FIFO or device in its place stays,
    // and the writes fail.
    struct stat info {};
    if (::lstat(resolve_file_links(store->file_).c_str(), &info) == 0) {
      const bool empty_file = S_ISREG(info.st_mode) && empty_content;
      store->unread_file_ = (S_ISREG(info.st_mode) && !empty_file) || S_ISLNK(info.st_mode);
    }
  }
  std::weak_ptr<SettingsStore> weak = store;
  store->debounce_ = std::make_unique<async_runtime::DebouncedCall>(store->delay_, [weak] {
    if (auto self = weak.lock()) self->delayed_write();
  });
  store->retry_ = std::make_unique<async_runtime::DebouncedCall>(kSaveRetry, [weak] {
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

bool SettingsStore::change(std::string_view key, const std::function<bool(Json&)>& change) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found != values_.end()) {
      changed = change(*found);
    } else {
      Json value;
      changed = change(value);
      if (changed) values_[std::string(key)] = std::move(value);
    }
    if (changed) unsaved_ = true;
  }
  if (changed) debounce_->schedule();
  return changed;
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
  std::error_code ec;
  if (!file_.parent_path().empty()) std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) status = Err{fmt::format("create settings folder: {}", ec.message())};
  if (status.ok() && unread_file_) {
    // Through a link, its target is moved aside and the link stays.
    const std::filesystem::path unread = resolve_file_links(file_);
    std::filesystem::path aside = unread;
    aside += kUnreadSuffix;
    if (::rename(unread.c_str(), aside.c_str()) == 0 || errno == ENOENT) {
      unread_file_ = false;
    } else if (!aside_refused_) {
      // The write below replaces it: the store's changes outweigh a file it cannot read.
      aside_refused_ = true;
      spdlog::warn("settings store: {} cannot be read and cannot be moved aside ({}); it is replaced by the next save",
                   unread.string(), std::strerror(errno));
    }
  }
  if (status.ok()) {
    status = write_file_atomically(file_, content, "settings file");
    if (status.ok()) unread_file_ = false;
  }
  if (content.size() > kLargeFileText) {
    std::string().swap(content);
    ocr_engine::release_free_heap_memory();
  }
  {
    std::lock_guard lock(mutex_);
    if (status.ok()) {
      ++writes_;
    } else {
      unsaved_ = true;  // the next write still has to bring the file up to date
    }
  }
  if (status.ok()) {
    if (!last_failure_.empty()) spdlog::info("settings store: {} written again", file_.string());
    last_failure_.clear();
    retry_wait_ = kSaveRetry;
  } else {
    // Tried again on a timer until it succeeds, waiting longer each time, as
    // a refusal (permissions, a read-only or append-only folder) lasts until
    // someone mends it; one log line per kind of failure.
    if (status.error() != last_failure_) {
      spdlog::warn("settings store: writing {} failed: {}", file_.string(), status.error());
    }
    last_failure_ = status.error();
    retry_->schedule(retry_wait_);
    retry_wait_ = std::min(retry_wait_ * 2, kSaveRetryLongest);
  }
  return status;
}

Status SettingsStore::save_changes() {
  std::lock_guard write_lock(write_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (!unsaved_) return {};  // an explicit save already wrote this change, or it was dropped
  }
  return write_locked();
}

void SettingsStore::delayed_write() {
  (void)save_changes();  // a failure is logged there and tried again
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

namespace {

void flush_stores(Status (SettingsStore::*save)()) {
  std::vector<SettingsStorePtr> stores;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (const auto& [path, store] : reg.stores) stores.push_back(store);
  }
  for (const auto& store : stores) {
    Status status = (*store.*save)();
    if (!status.ok()) spdlog::error("settings store: save at exit of {} failed: {}", store->file().string(), status.error());
  }
}

}  // namespace

void flush_settings_store() {
  flush_stores(&SettingsStore::save);
}

void flush_settings_store_changes() {
  flush_stores(&SettingsStore::save_changes);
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
