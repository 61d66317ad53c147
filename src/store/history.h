// The translation history ("translation_history", newest first, at most 100
// entries) and the history of sent support messages ("support_tickets",
// newest first, at most 50), kept in the settings store beside the settings.
// Entries are the pages' JSON values, stored as they come; the only members
// read are `id` and `created_at` of a history entry, to find the entry that
// an `entryId` names. A history entry longer than any the program writes is
// cut as the list is read (`cut_overlong_entry`). Routines of the history
// commands, listed in the command table (commands/command_table.cpp).
//
// The list may hold hundreds of megabytes, so no command copies it whole but
// `get_local_history`: the writes change it in place in the store, and the
// pages read what they show. The history window lists `history_preview`s
// (`get_local_history_previews`) and reads one whole entry when it opens,
// searches or copies it (`get_local_history_entry`); the main panel's cache
// asks for the entries that may hold its text (`find_in_local_history`).
//
// Every command that writes a list holds that list's lock from its read of
// the list until the new list is in the store; the save and the event follow
// after the lock is released. A failed save is ignored.
#pragma once

#include <cstddef>
#include <string_view>

#include "ai/chunking.h"
#include "ai/reply_limits.h"
#include "commands/dispatcher.h"

namespace pelu::commands::history {

inline constexpr std::size_t kHistoryCap = 100;
inline constexpr std::size_t kTicketCap = 50;

// The longest text the page sends for translation, in code points (its
// character limit).
inline constexpr std::size_t kLongestSourceText = 50'000;
// The longest text a member of an entry holds as the program writes it: the
// merged translation of the longest source, each chunk's answer at its bound.
// An explanation or suggestions hold one answer; the keywords a few of them.
inline constexpr std::size_t kLongestEntryText =
    ai::max_chunk_count(kLongestSourceText, ai::CHUNK_TOKEN_BUDGET) * ai::kAiAnswerLimit;

Answer get_local_history(Call& call);
Answer add_to_local_history(Call& call);
Answer update_local_history_entry(Call& call);
Answer remove_from_local_history(Call& call);
Answer clear_local_history(Call& call);
Answer get_ticket_history(Call& call);
Answer add_ticket_history_entry(Call& call);
// No arguments: the previews of the history's entries (objects only), newest first.
Answer get_local_history_previews(Call& call);
// `entryId`: the first entry it names, cut as the list is read, or null.
Answer get_local_history_entry(Call& call);
// `text`, `targetLang`, `tone`: the previews of the entries, newest first,
// that may be the main panel's cached translation of `text` (`may_be_cached`).
Answer find_in_local_history(Call& call);

// What a card of the history window shows of an entry: at most this many
// lines of its source and translation, and at most this many code points.
inline constexpr std::size_t kPreviewLines = 8;
inline constexpr std::size_t kPreviewCodePoints = 600;
// A member other than the texts (the keywords, the language, ...) comes whole
// while its length (as cut_overlong_entry counts it) is within this; a
// longer list keeps the elements that fit.
inline constexpr std::size_t kPreviewMemberLength = 4096;

// The entry as a card shows it: its members in order, `source_text` and
// `translated_text` cut to their first kPreviewLines lines and
// kPreviewCodePoints code points (a raw JSON answer in the translation gives
// its `translation`), `id` and `created_at` whole, any other member within
// kPreviewMemberLength, and no `explanation` or `suggestions`; appended,
// `preview`: {"cut": the members shown in part or left out for their length,
// "filled": the text members whose text is not blank}. Costs about the
// bounds, however long the entry.
Json history_preview(const Json& entry);

// Whether `entry` may be the cached translation of `text` for `target_lang`
// and `tone` (the page's own lookup decides): its `target_lang` is
// `target_lang`, its `tone` (an absent, empty or non-text one counts as
// "natural") is `tone`, and its trimmed `source_text` equals the trimmed
// `text` ignoring the case of ASCII letters, or either holds another
// character than ASCII.
bool may_be_cached(const Json& entry, std::string_view text, std::string_view target_lang,
                   std::string_view tone);

// Whether a history element is the entry `entry_id` names: an object whose
// `id` or `created_at` is a JSON string equal to it, byte for byte.
bool matches_entry(const Json& element, std::string_view entry_id);

// Cuts each member of a history entry (or the entry itself when it is no
// object) that is longer than kLongestEntryText: a text to that many code
// points with the note of a cut answer; a list to the elements that fit in
// it, whole; any other value becomes null. A member's length is its texts' code
// points and one for every other value in it. Entries within the bound stay
// as they are; the cost is linear in what is read, at most about the bound
// for each member.
void cut_overlong_entry(Json& entry);

}  // namespace pelu::commands::history
