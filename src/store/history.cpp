/*
 * Keeps two JSON lists in the settings store, translation history and support tickets, and answers
 * the commands that read, extend, patch, search and clear them. Whole-list reads and changes go
 * through read_list and change_list, which cut overlong history entries, while previews and
 * lookups go through each_history_entry, which passes entries as they are stored. A command that
 * changes a list holds that list's lock only for the change, then saves and ignores a failed save;
 * removing and patching also emit an event afterwards.
 */
#include "store/history.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ai/text_util.h"
#include "core/text.h"

#include "store/settings.h"
#include "store/settings_store.h"

namespace pelu::commands::history {
namespace {

// One lock for each list, so changes to the history and to the tickets do not wait for each other
// here. Every key other than the history's gets the tickets' lock.
std::mutex& list_lock(std::string_view key) {
  static std::mutex history_lock;
  static std::mutex tickets_lock;
  return key == store::kTranslationHistoryKey ? history_lock : tickets_lock;
}

// The length of `value` as `cut_overlong_entry` counts it, or `limit + 1`
// once it passes `limit`; no text or list is read further than that.
std::size_t entry_length(const Json& value, std::size_t limit) {
  std::size_t length = 0;
  // An explicit stack takes the place of recursion, so deeply nested JSON does not use up the call
  // stack. Member names of objects are not counted, only their values.
  std::vector<const Json*> pending{&value};
  while (!pending.empty() && length <= limit) {
    const Json& next = *pending.back();
    pending.pop_back();
    if (next.is_string()) {
      const std::string& text = next.get_ref<const std::string&>();
      // The loop condition keeps length at or below limit, so the subtraction cannot wrap. One
      // code point more than fits is enough to show the excess: with limit 10 and length 4, at
      // most 7 are taken, giving 11.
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

// Shortens by type: a string goes through cut_overlong_answer, an array keeps its leading elements
// whole, and anything else that is too long becomes null, since part of an object could mislead
// its reader.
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
    // An element is measured only against the room left, and an oversized one reports one more
    // than that. With a limit of 100 and 70 used, an element of 50 measures 31, and 101 ends the
    // loop.
    const std::size_t size = entry_length(element, kLongestEntryText - length);
    if (length + size > kLongestEntryText) break;
    length += size;
    kept.push_back(std::move(element));
  }
  value = std::move(kept);
}

bool is_history(const char* key) {
  return key == std::string_view(store::kTranslationHistoryKey);
}

// A copy of the list under `key`; an absent key or another JSON type reads
// as []. The translation history's entries come cut to the longest the
// program writes.
Json read_list(const store::SettingsStore& store, const char* key) {
  Json list =
      store.read(key, [](const Json* value) { return value && value->is_array() ? *value : Json::array(); });
  if (is_history(key)) {
    for (auto& entry : list) cut_overlong_entry(entry);
  }
  return list;
}

// Changes the list under `key` in place, holding the list's lock: `change`
// gets the list (an absent key or another JSON type as []), its entries cut
// as a read cuts them, and answers whether it changed it; nothing is written
// otherwise. A value that is no list is replaced only by a change.
bool change_list(store::SettingsStore& store, const char* key, const std::function<bool(Json&)>& change) {
  std::lock_guard lock(list_lock(key));
  return store.change(key, [&](Json& value) {
    // A value that is no list is left alone while the change works on this separate array, which
    // is moved into place only once the change reports success.
    Json empty = Json::array();
    Json& list = value.is_array() ? value : empty;
    if (is_history(key)) {
      for (auto& entry : list) cut_overlong_entry(entry);
    }
    if (!change(list)) return false;
    if (&list == &empty) value = std::move(empty);
    return true;
  });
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
  // The newest entry goes to the front and the oldest fall off the end: with a cap of 3, a full
  // list grows to 4 and loses its last. The new entry is inserted after the cutting, so an
  // overlong one is shortened by the next read_list or change_list.
  change_list(store, key, [&](Json& list) {
    list.insert(list.begin(), std::move(entry));
    if (list.size() > cap) list.erase(list.begin() + static_cast<std::ptrdiff_t>(cap), list.end());
    return true;
  });
  (void)store.save();
  return ok();
}

// Calls `read` with each element of the translation history, newest first,
// under the store's lock, until it answers false.
template <class Read>
void each_history_entry(const store::SettingsStore& store, Read&& read) {
  // The callback gets a reference into the store's own list, so it must copy whatever it needs
  // after the call.
  store.read(store::kTranslationHistoryKey, [&](const Json* list) {
    if (!list || !list->is_array()) return;
    for (const auto& entry : *list) {
      if (!read(entry)) return;
    }
  });
}

// The first `lines` lines of `text` and at most `code_points` of its code
// points; whether that is all of it.
std::pair<std::string_view, bool> text_start(std::string_view text, std::size_t lines,
                                             std::size_t code_points) {
  std::string_view start = text::take_code_points(text, code_points);
  std::size_t breaks = 0;
  for (std::size_t at = 0; at < start.size(); ++at) {
    // With 2 lines, "a\nb\nc" stops at the second break and yields "a\nb", without that break, and
    // false. The result is a view into the caller's text.
    if (start[at] == '\n' && ++breaks == lines) {
      start = start.substr(0, at);
      break;
    }
  }
  return {start, start.size() == text.size()};
}

// A raw JSON answer in a translation: its `translation` (else its
// `explanation`), as the card's rich text draws it; else the text itself.
std::string_view shown_translation(const std::string& text, Json& parsed) {
  // The returned view points into either text or parsed, so the caller must keep both alive and
  // unchanged while using it.
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty() || trimmed.front() != '{') return text;
  parsed = parse_json_or_discarded(trimmed);
  if (!parsed.is_object()) return text;
  for (const char* member : {"translation", "explanation"}) {
    auto found = parsed.find(member);
    if (found != parsed.end() && found->is_string()) return found->get_ref<const std::string&>();
  }
  return text;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The tone an entry is looked up by: its `tone`, "natural" for an absent or
// empty one (or another value the page counts as none), nothing for a value
// the page never takes as equal to a tone.
std::optional<std::string_view> lookup_tone(const Json& entry) {
  auto tone = entry.find("tone");
  if (tone == entry.end() || tone->is_null() || (tone->is_boolean() && !tone->get<bool>()) ||
      (tone->is_number() && tone->get<double>() == 0)) {
    return "natural";
  }
  if (!tone->is_string()) return std::nullopt;
  const std::string& text = tone->get_ref<const std::string&>();
  return text.empty() ? std::string_view("natural") : std::string_view(text);
}

}  // namespace

Json history_preview(const Json& entry) {
  Json preview = Json::object();
  Json cut = Json::array();
  Json filled = Json::array();
  for (const auto& member : entry.items()) {
    const std::string& name = member.key();
    const Json& value = member.value();
    // This runs before any member is skipped, so a non-blank explanation is listed as filled
    // although the preview never carries it.
    if (value.is_string() && !text::trim_start(value.get_ref<const std::string&>()).empty())
      filled.push_back(name);
    if (name == "explanation" || name == "suggestions") continue;
    // These two are copied whole whatever their length, because matches_entry compares them
    // exactly when the full entry is asked for later.
    if (name == "id" || name == "created_at") {
      preview[name] = value;
      continue;
    }
    if ((name == "source_text" || name == "translated_text") && value.is_string()) {
      // Must outlive shown, which may point into it. The size check counts bytes, which are never
      // fewer than the code points, so a text that fits the code-point limit by bytes is not
      // parsed as JSON.
      Json parsed;
      const std::string& whole = value.get_ref<const std::string&>();
      std::string_view shown = name == "translated_text" && whole.size() > kPreviewCodePoints
                                   ? shown_translation(whole, parsed)
                                   : std::string_view(whole);
      auto [start, all] = text_start(shown, kPreviewLines, kPreviewCodePoints);
      preview[name] = std::string(start);
      // The size comparison also marks a text taken out of a JSON answer: it may fit the preview
      // completely and still not be the whole stored value.
      if (!all || shown.size() != whole.size()) cut.push_back(name);
      continue;
    }
    if (entry_length(value, kPreviewMemberLength) <= kPreviewMemberLength) {
      preview[name] = value;
      continue;
    }
    // An overlong array keeps the leading elements that fit; any other overlong value is left out
    // and only named in "cut".
    cut.push_back(name);
    if (!value.is_array()) continue;
    Json kept = Json::array();
    std::size_t length = 0;
    for (const auto& element : value) {
      const std::size_t size = entry_length(element, kPreviewMemberLength - length);
      if (length + size > kPreviewMemberLength) break;
      length += size;
      kept.push_back(element);
    }
    preview[name] = std::move(kept);
  }
  // Set last, so an entry's own member called "preview" cannot replace these lists.
  preview["preview"] = Json{{"cut", std::move(cut)}, {"filled", std::move(filled)}};
  return preview;
}

// A coarse filter that may let through entries that do not match, so its caller still has to
// compare the texts. For ASCII texts "Hello" matches "hello" but not "Hallo"; target language and
// tone must match exactly.
bool may_be_cached(const Json& entry, std::string_view text, std::string_view target_lang,
                   std::string_view tone) {
  if (!entry.is_object()) return false;
  auto target = entry.find("target_lang");
  if (target == entry.end() || !target->is_string() || target->get_ref<const std::string&>() != target_lang)
    return false;
  // An empty optional equals no tone, so an entry with an unusable tone is rejected. An entry
  // without a tone is found only by a request for "natural".
  if (lookup_tone(entry) != tone) return false;
  auto source = entry.find("source_text");
  if (source == entry.end() || !source->is_string()) return false;
  const std::string_view wanted = text::trim(text);
  const std::string_view held = text::trim(source->get_ref<const std::string&>());
  // ASCII lower-casing cannot settle whether other letters differ only in case, so a non-ASCII
  // text on either side counts as a possible match.
  if (!is_ascii(wanted) || !is_ascii(held)) return true;
  return held.size() == wanted.size() && text::ascii_lower(held) == text::ascii_lower(wanted);
}

// Each member is measured on its own, so an entry with several long members may still exceed the
// limit in total.
void cut_overlong_entry(Json& entry) {
  if (!entry.is_object()) {
    cut_entry_member(entry);
    return;
  }
  for (auto& member : entry) cut_entry_member(member);
}

// Either member may match, and only as a string: an entry with a different id is still found by
// its created_at, while a numeric id never matches.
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
  // Removes every matching entry, not just the first. When none matches, the list is not written,
  // nothing is saved and no event is sent.
  const bool removed = change_list(store, store::kTranslationHistoryKey, [&](Json& list) {
    auto& elements = list.get_ref<Json::array_t&>();
    auto kept = std::remove_if(elements.begin(), elements.end(),
                               [&](const Json& e) { return matches_entry(e, entry_id); });
    if (kept == elements.end()) return false;
    elements.erase(kept, elements.end());
    return true;
  });
  if (!removed) return ok();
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
  const bool matched = change_list(store, store::kTranslationHistoryKey, [&](Json& list) {
    auto match = std::find_if(list.begin(), list.end(), [&](const Json& e) { return matches_entry(e, entry_id); });
    if (match == list.end()) return false;
    // A shallow merge into the first match only: a patch member replaces the old value whole, and
    // null is stored as null rather than removing the member.
    for (const auto& member : patch.items()) (*match)[member.key()] = member.value();
    // The event is sent after the lock is released, so it needs its own copy of the entry.
    patched = *match;
    return true;
  });
  if (!matched) return ok();
  (void)store.save();
  (void)call.app.emit("history-entry-updated", patched);
  return ok();
}

Answer clear_local_history(Call& call) {
  auto opened = store::open_settings_store(call.app);
  if (!opened.ok()) return fail(opened.take_error());
  auto& store = **opened;
  {
    // Takes the same lock as change_list, so clearing falls before or after another change to the
    // history, not within it. The scope ends before the save.
    std::lock_guard lock(list_lock(store::kTranslationHistoryKey));
    store.set(store::kTranslationHistoryKey, Json::array());
  }
  (void)store.save();
  return ok();
}

Answer get_local_history_previews(Call& call) {
  auto opened = store::open_settings_store(call.app);
  if (!opened.ok()) return fail(opened.take_error());
  Json previews = Json::array();
  each_history_entry(**opened, [&](const Json& entry) {
    // A preview is built from named members, so list elements that are not objects are passed
    // over.
    if (entry.is_object()) previews.push_back(history_preview(entry));
    return true;
  });
  return ok(std::move(previews));
}

Answer get_local_history_entry(Call& call) {
  Args args(call);
  std::string entry_id = args.string("entryId");
  if (!args.ok()) return args.error();
  auto opened = store::open_settings_store(call.app);
  if (!opened.ok()) return fail(opened.take_error());
  // Stays null when nothing matches, and that null is the answer rather than an error.
  Json found;
  each_history_entry(**opened, [&](const Json& entry) {
    if (!matches_entry(entry, entry_id)) return true;
    found = entry;
    return false;
  });
  // each_history_entry does not cut, so the copy is cut here, after the store's lock is released,
  // to match what a whole-list read returns.
  cut_overlong_entry(found);
  return ok(std::move(found));
}

Answer find_in_local_history(Call& call) {
  Args args(call);
  std::string text = args.string("text");
  std::string target_lang = args.string("targetLang");
  std::string tone = args.string("tone");
  if (!args.ok()) return args.error();
  auto opened = store::open_settings_store(call.app);
  if (!opened.ok()) return fail(opened.take_error());
  Json previews = Json::array();
  each_history_entry(**opened, [&](const Json& entry) {
    // All candidates are returned, newest first, because may_be_cached can accept texts that
    // differ.
    if (may_be_cached(entry, text, target_lang, tone)) previews.push_back(history_preview(entry));
    return true;
  });
  return ok(std::move(previews));
}

}  // namespace pelu::commands::history
