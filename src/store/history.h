// The translation history ("translation_history", newest first, at most 100
// entries) and the history of sent support messages ("support_tickets",
// newest first, at most 50), kept in the settings store beside the settings.
// Entries are the pages' JSON values, stored as they come; the only members
// read are `id` and `created_at` of a history entry, to find the entry that
// an `entryId` names. Routines of the history commands, listed in the command
// table (commands/command_table.cpp).
//
// Every command that writes a list holds that list's lock from its read of
// the list until the new list is in the store; the save and the event follow
// after the lock is released. A failed save is ignored.
#pragma once

#include <cstddef>
#include <string_view>

#include "commands/dispatcher.h"

namespace pelu::commands::history {

inline constexpr std::size_t kHistoryCap = 100;
inline constexpr std::size_t kTicketCap = 50;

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

}  // namespace pelu::commands::history
