#include "commands/data_commands.h"

#include <fmt/format.h>

#include "core/file_read.h"
#include "core/text.h"
#include "logging.h"

namespace pelu::commands::data {
namespace {

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The length a UTF-8 lead byte announces, and the smallest second byte it
// allows; 0 for a byte that cannot begin a character of several bytes.
std::size_t sequence_length(unsigned char lead, unsigned char& lowest_second) {
  lowest_second = 0x80;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) lowest_second = 0xA0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lowest_second = 0x90;
    return 4;
  }
  return 0;
}

// The length of an incomplete character at the very end of `text` (1 to 3
// bytes that a later write would complete), or 0 when there is none.
std::size_t cut_short_tail(std::string_view text) {
  for (std::size_t present = 1; present <= 3 && present <= text.size(); ++present) {
    std::string_view tail = text.substr(text.size() - present);
    auto lead = static_cast<unsigned char>(tail[0]);
    if (is_continuation(lead)) continue;
    unsigned char lowest_second = 0;
    std::size_t length = sequence_length(lead, lowest_second);
    if (length <= present) return 0;
    // The bytes present must be the start of some valid character.
    std::string completed(tail);
    if (present == 1) completed.push_back(static_cast<char>(lowest_second));
    while (completed.size() < length) completed.push_back(static_cast<char>(0x80));
    return text::is_valid_utf8(completed) ? present : 0;
  }
  return 0;
}

}  // namespace

std::string utf8_tail(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t start = text.size() - max_bytes;
  if (max_bytes != 0) {
    while (start < text.size() && is_continuation(static_cast<unsigned char>(text[start]))) ++start;
  }
  return std::string(text.substr(start));
}

std::optional<std::string> usable_log_text(std::string content) {
  if (text::is_valid_utf8(content)) return content;
  std::size_t cut = cut_short_tail(content);
  if (cut == 0) return std::nullopt;
  std::string_view kept(content.data(), content.size() - cut);
  if (!text::is_valid_utf8(kept)) return std::nullopt;
  return std::string(kept);
}

std::string read_recent_logs_from(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                                  std::size_t budget) {
  std::string joined;
  for (auto day : {now - std::chrono::hours(24), now}) {
    // A file that is missing, or that opens but cannot be read, is left out.
    auto content = read_whole_file(folder / logging::log_file_name(day));
    if (!content) continue;
    auto usable = usable_log_text(std::move(*content));
    if (!usable) continue;
    if (!joined.empty()) joined.push_back('\n');
    joined += *usable;
  }
  return utf8_tail(joined, budget);
}

Answer grab_selection(Call& call) {
  auto clipboard = call.app.clipboard();
  if (!clipboard.ok()) return fail(fmt::format("Failed to read clipboard: {}", clipboard.error()));
  auto text = (*clipboard)->read_text();
  if (!text.ok()) return fail(fmt::format("Failed to read clipboard: {}", text.error()));
  return ok(std::move(text).value());
}

Answer read_recent_logs(Call& call) {
  return ok(read_recent_logs_from(logging::resolve_log_folder(call.app), std::chrono::system_clock::now()));
}

}  // namespace pelu::commands::data
