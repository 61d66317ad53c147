// The data commands: the clipboard's text as it is now (`grab_selection`) and
// the end of yesterday's and today's log files (`read_recent_logs`), with the
// cut of a text to its last bytes on a character boundary (`utf8_tail`).
// Listed in command_table.cpp; run on workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace pelu::commands::data {

// The reply limit of read_recent_logs: 150 KiB.
inline constexpr std::size_t kRecentLogsBudget = 153'600;

// At most `max_bytes` from the end of `text`, starting at a character start
// (moved forward past continuation bytes); the whole text when it fits.
std::string utf8_tail(std::string_view text, std::size_t max_bytes);

// A log file's content as it goes into the reply: the whole text when it is
// valid UTF-8; without its last character when only that one is cut short
// (the writer is still writing it); nothing when it is invalid elsewhere.
std::optional<std::string> usable_log_text(std::string content);

// The joined tail of the files of the UTC days before and of `now` in
// `folder`, cut to `budget` bytes; "" when neither can be read.
std::string read_recent_logs_from(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                                  std::size_t budget = kRecentLogsBudget);

Answer grab_selection(Call& call);
Answer read_recent_logs(Call& call);

}  // namespace pelu::commands::data
