#include "store/history.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ai/text_util.h"
#include "core/text.h"

#include "store/settings.h"
#include "store/settings_store.h"

namespace pelu::commands::history {
namespace {

std::mutex& list_lock(std::string_view key) {
  static std::mutex history_lock;
  static std::mutex tickets_lock;
  return key == store::kTranslationHistoryKey ? history_lock : tickets_lock;
}

// The length of `value` as `cut_overlong_entry` counts it, or `limit + 1`
// once it passes `limit`; no text or list is read further than that.
std::size_t entry_length(const Json& value, std::size_t limit) {
  std::size_t length = 0;
  std::vector<const Json*> pending{&value};
  while (!pending.empty() && length <= limit) {
    const Json& next = *pending.back();
    pending.pop_back();
    if (next.is_string()) {
      const std::string& text = next.get_ref<const std::string&>();
      length += text::count_code_points(text::take_code_points(text, limit - length + 1));
      continue;
    }
    ++length;
    if (!next.is_structured()) continue;
    // Each element counts at least one: more than fit are never looked at.
    std::size_t room = limit + 1 - std::min(length, limit + 1);
    for (const auto& element : next) {
      if (room-- == 0) break;
      pending.push_back(&element);
    }
  }
  return std::min(length, limit + 1);
}

void cut_entry_member(Json& value) {
  if (entry_length(value, kLongestEntryText) <= kLongestEntryText) return;
  if (value.is_string()) {
    value = ai::cut_overlong_answer(value.get<std::string>(), kLongestEntryText);
    return;
  }
  if (!value.is_array()) {
    value = nullptr;
    return;
  }
  Json kept = Json::array();
  std::size_t length = 0;
  for (auto& element : value) {
    const std::size_t size = entry_length(element, kLongestEntryText - length);
    if (length + size > kLongestEntryText) break;
    length += size;
    kept.push_back(std::move(element));
  }
  value = std::move(kept);
}

// The list under `key`; an absent key or another JSON type reads as []. The
// translation history's entries come cut to the longest the program writes.
Json read_list(const store::SettingsStore& store, const char* key) {
  auto value = store.get(key);
  if (!value || !value->is_array()) return Json::array();
  if (key == std::string_view(store::kTranslationHistoryKey)) {
    for (auto& entry : *value) cut_overlong_entry(entry);
  }
  return std::move(*value);
}

Answer read_command(Call& call, const char* key) {
  auto opened = store::open_settings_store(call.app);
  if (!opened.ok()) return fail(opened.take_error());
  return ok(read_list(**opened, key));
}

Answer add_command(Call& call, const char* key, std::size_t cap) {
  Args args(call);
  Json entry = args.any("entry");
  if (!args.ok()) return args.error();
  auto opened = store::open_settings_store(call.app);
  if (!opened.ok()) return fail(opened.take_error());
  auto& store = **opened;
  {
    std::lock_guard lock(list_lock(key));
    Json list = read_list(store, key);
    list.insert(list.begin(), std::move(entry));
    if (list.size() > cap) list.erase(list.begin() + static_cast<std::ptrdiff_t>(cap), list.end());
    store.set(key, std::move(list));
  }
  (void)store.save();
  return ok();
}

}  // namespace

void cut_overlong_entry(Json& entry) {
  if (!entry.is_object()) {
    cut_entry_member(entry);
    return;
  }
  for (auto& member : entry) cut_entry_member(member);
}

bool matches_entry(const Json& element, std::string_view entry_id) {
  if (!element.is_object()) return false;
  for (const char* member : {"id", "created_at"}) {
    auto found = element.find(member);
    if (found != element.end() && found->is_string() && found->get_ref<const std::string&>() == entry_id) return true;
  }
  return false;
}

Answer get_local_history(Call& call) { return read_command(call, store::kTranslationHistoryKey); }
Answer get_ticket_history(Call& call) { return read_command(call, store::kSupportTicketsKey); }

Answer add_to_local_history(Call& call) { return add_command(call, store::kTranslationHistoryKey, kHistoryCap); }
Answer add_ticket_history_entry(Call& call) { return add_command(call, store::kSupportTicketsKey, kTicketCap); }

Answer remove_from_local_history(Call& call) {
  Args args(call);
  std::string entry_id = args.string("entryId");
  if (!args.ok()) return args.error();
  auto opened = store::open_settings_store(call.app);
  if (!opened.ok()) return fail(opened.take_error());
  auto& store = **opened;
  {
    std::lock_guard lock(list_lock(store::kTranslationHistoryKey));
    Json list = read_list(store, store::kTranslationHistoryKey);
    Json kept = Json::array();
    for (auto& element : list) {
      if (!matches_entry(element, entry_id)) kept.push_back(std::move(element));
    }
    if (kept.size() == list.size()) return ok();
    store.set(store::kTranslationHistoryKey, std::move(kept));
  }
  (void)store.save();
  (void)call.app.emit("history-removed", entry_id);
  return ok();
}

Answer update_local_history_entry(Call& call) {
  Args args(call);
  std::string entry_id = args.string("entryId");
  Json patch = args.any("patch");
  if (!args.ok()) return args.error();
  if (!patch.is_object()) return fail("patch must be a JSON object");
  auto opened = store::open_settings_store(call.app);
  if (!opened.ok()) return fail(opened.take_error());
  auto& store = **opened;
  Json patched;
  {
    std::lock_guard lock(list_lock(store::kTranslationHistoryKey));
    Json list = read_list(store, store::kTranslationHistoryKey);
    auto match = std::find_if(list.begin(), list.end(), [&](const Json& e) { return matches_entry(e, entry_id); });
    if (match == list.end()) return ok();
    for (const auto& member : patch.items()) (*match)[member.key()] = member.value();
    patched = *match;
    store.set(store::kTranslationHistoryKey, std::move(list));
  }
  (void)store.save();
  (void)call.app.emit("history-entry-updated", patched);
  return ok();
}

Answer clear_local_history(Call& call) {
  auto opened = store::open_settings_store(call.app);
  if (!opened.ok()) return fail(opened.take_error());
  auto& store = **opened;
  {
    std::lock_guard lock(list_lock(store::kTranslationHistoryKey));
    store.set(store::kTranslationHistoryKey, Json::array());
  }
  (void)store.save();
  return ok();
}

}  // namespace pelu::commands::history
