// The translation history ("translation_history", newest first, at most 100
// entries) and the history of sent support messages ("support_tickets",
// newest first, at most 50), kept in the settings store beside the settings.
// Entries are the pages' JSON values, stored as they come; the only members
// read are `id` and `created_at` of a history entry, to find the entry that
// an `entryId` names. A history entry longer than any the program writes is
// cut as the list is read (`cut_overlong_entry`). Routines of the history
// commands, listed in the command table (commands/command_table.cpp).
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
