#include "store/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>

#include "core/file_read.h"
#include "core/file_write.h"
#include "app_use.h"
#include "ocr_engine/allocator.h"
#include "shell/shell.h"
#include "store/settings.h"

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
  // The gate of the application each store tells its failures to.
  std::map<std::filesystem::path, std::weak_ptr<AppUse>> reporting_gates;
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
    unsaved_keys_[std::string(key)] = ++changes_;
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
    if (changed) {
      unsaved_ = true;
      unsaved_keys_[std::string(key)] = ++changes_;
    }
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

void SettingsStore::report_failures_to(std::function<void(const SaveFailure&)> reporter) {
  std::lock_guard lock(reporter_mutex_);
  reporter_ = std::move(reporter);
}

std::optional<SaveFailure> SettingsStore::unsaved_failure() const {
  std::lock_guard lock(mutex_);
  if (!unsaved_) return std::nullopt;
  return failure_;
}

Status SettingsStore::write_locked() {
  std::string content;
  std::map<std::string, std::uint64_t> keys;
  {
    std::lock_guard lock(mutex_);
    content = values_.dump(2, ' ', false, Json::error_handler_t::replace);
    unsaved_ = false;
    keys = unsaved_keys_;
  }
  Status status;
  int error_number = 0;
  std::error_code ec;
  if (!file_.parent_path().empty()) std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) {
    status = Err{fmt::format("create settings folder: {}", ec.message())};
    error_number = ec.value();
  }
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
    status = write_file_atomically(file_, content, "settings file", &error_number);
    if (status.ok()) unread_file_ = false;
  }
  if (content.size() > kLargeFileText) {
    std::string().swap(content);
    ocr_engine::release_free_heap_memory();
  }
  std::optional<SaveFailure> failure;
  if (!status.ok()) {
    // Where the file really lies: a link at the settings path leads elsewhere.
    failure = SaveFailure{error_number, status.error(), resolve_file_links(file_).parent_path(), false, false};
    for (const auto& [key, change] : keys) {
      const bool list = key == kTranslationHistoryKey || key == kSupportTicketsKey;
      (list ? failure->history : failure->settings) = true;
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (status.ok()) {
      ++writes_;
      // A key set again while the file was written keeps its later change.
      for (const auto& [key, change] : keys) {
        if (auto found = unsaved_keys_.find(key); found != unsaved_keys_.end() && found->second == change) {
          unsaved_keys_.erase(found);
        }
      }
    } else {
      unsaved_ = true;  // the next write still has to bring the file up to date
    }
    failure_ = failure;
  }
  if (status.ok()) {
    if (!last_failure_.empty()) spdlog::info("settings store: {} written again", file_.string());
    last_failure_.clear();
    told_settings_ = told_history_ = false;
    retry_wait_ = std::chrono::milliseconds(0);
    return status;
  }
  // Tried again on a timer until it succeeds: soon and at an even pace when
  // the failure clears by itself (room on the disk), else waiting longer each
  // time, as a refusal (permissions, a read-only or append-only folder) lasts
  // until someone mends it. One log line per error; one notice per kind of
  // data that is not on disk (settings, history), whatever the error.
  if (status.error() != last_failure_) {
    spdlog::warn("settings store: writing {} failed: {}", file_.string(), status.error());
  }
  last_failure_ = status.error();
  retry_wait_ = next_save_retry(error_number, retry_wait_);
  retry_->schedule(retry_wait_);
  // A failure that names neither (an explicit save of an unchanged store) is told as the settings'.
  const bool settings = failure->settings || !failure->history;
  const bool untold = (settings && !told_settings_) || (failure->history && !told_history_);
  told_settings_ = told_settings_ || settings;
  told_history_ = told_history_ || failure->history;
  if (untold) {
    std::function<void(const SaveFailure&)> reporter;
    {
      std::lock_guard lock(reporter_mutex_);
      reporter = reporter_;
    }
    if (reporter) reporter(*failure);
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

bool clears_by_itself(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

std::chrono::milliseconds next_save_retry(int error_number, std::chrono::milliseconds last_wait) {
  if (clears_by_itself(error_number) || last_wait < kSaveRetry) return kSaveRetry;
  return std::min(last_wait * 2, kSaveRetryLongest);
}

std::string save_failure_text(const SaveFailure& failure, const std::string& product, bool at_exit) {
  const char* what = failure.history && failure.settings ? "Your settings and history could not be saved"
                     : failure.history                   ? "Your history could not be saved"
                     : failure.settings                  ? "Your settings could not be saved"
                                                         : "Your changes could not be saved";
  const std::string folder = failure.folder.string();
  std::string why;
  switch (failure.error_number) {
    case ENOSPC: why = "the disk is full"; break;
    case EDQUOT: why = "your disk quota is used up"; break;
    case EROFS: why = fmt::format("the folder {} is on a read-only disk", folder); break;
    case EACCES:
    case EPERM: why = fmt::format("{} may not write to the folder {}", product, folder); break;
    case EIO: why = fmt::format("the disk holding {} reported an error", folder); break;
    default: why = fmt::format("writing to {} failed ({})", folder, failure.message); break;
  }
  if (at_exit) return fmt::format("{}: {}. These changes are lost when {} closes.", what, why, product);
  if (clears_by_itself(failure.error_number)) {
    return fmt::format("{}: {}. {} saves them as soon as there is room again.", what, why, product);
  }
  return fmt::format("{}: {}.", what, why);
}

Json save_failure_event(const SaveFailure& failure, const std::string& product) {
  return Json{{"message", save_failure_text(failure, product)}, {"paths", Json::array({failure.folder.string()})}};
}

Result<SettingsStorePtr> open_settings_store(shell::App& app) {
  const auto& folder = app.paths().app_config_dir;
  if (!folder || folder->empty()) return Err{"settings store: the settings folder cannot be resolved"};
  std::filesystem::path file = *folder / kSettingsFileName;
  auto gate = app_use_of(app);
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.stores.find(file);
  SettingsStorePtr store;
  if (found != reg.stores.end()) {
    store = found->second;
  } else {
    store = SettingsStore::load(file);
    reg.stores.emplace(file, store);
  }
  // Failures are told to the windows of the application that uses the store
  // now, while it runs.
  if (reg.reporting_gates[file].lock() != gate) {
    reg.reporting_gates[file] = gate;
    shell::App* target = &app;
    std::weak_ptr<AppUse> weak_gate = gate;
    store->report_failures_to([target, weak_gate](const SaveFailure& failure) {
      auto gate = weak_gate.lock();
      if (!gate) return;
      if (auto hold = gate->hold()) {
        const std::string& product = target->context().product_name;
        (void)target->emit(kSaveFailedEvent, save_failure_event(failure, product.empty() ? "Pelu" : product));
      }
    });
  }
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
    if (status.ok()) continue;
    spdlog::error("settings store: save at exit of {} failed: {}", store->file().string(), status.error());
    std::fprintf(stderr, "settings store: save at exit of %s failed: %s\n", store->file().c_str(),
                 status.error().c_str());
  }
}

}  // namespace

void flush_settings_store() {
  flush_stores(&SettingsStore::save);
}

void flush_settings_store_changes() {
  flush_stores(&SettingsStore::save_changes);
}

std::optional<SaveFailure> unsaved_settings_failure() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& [path, store] : reg.stores) {
    if (auto failure = store->unsaved_failure()) return failure;
  }
  return std::nullopt;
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
    reg.reporting_gates.erase(settings_folder / kSettingsFileName);
  }
  store->drop_pending_write();
}

}  // namespace pelu::store
