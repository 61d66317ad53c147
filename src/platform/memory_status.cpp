/*
 * Extracts four fields from meminfo text and adds them up in pairs. Each lookup scans the text
 * from the start, so the order of the fields does not matter.
 */
#include "platform/memory_status.h"

#include <charconv>
#include <optional>
#include <string>

namespace pelu::platform {
namespace {

// The value of "Name:   1234 kB" in bytes.
std::optional<std::uint64_t> field(std::string_view text, std::string_view name) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // After a last line without a newline this is one past the size, which ends the loop.
    at = end + 1;
    // The colon must follow directly, so a longer name that starts the same does not match. The
    // length test comes first to keep that index in range.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
    std::string_view rest = line.substr(name.size() + 1);
    std::size_t digits = rest.find_first_not_of(' ');
    if (digits == std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    auto [next, error] = std::from_chars(rest.data() + digits, rest.data() + rest.size(), value);
    if (error != std::errc{}) return std::nullopt;
    std::string_view unit(next, static_cast<std::size_t>(rest.data() + rest.size() - next));
    // "1234 kB" gives 1234 * 1024 = 1263616; without the unit the number is taken as bytes.
    return unit.find("kB") != std::string_view::npos ? value * 1024 : value;
  }
  return std::nullopt;
}

}  // namespace

Result<CommitStatus> parse_meminfo(std::string_view text) {
  auto mem_total = field(text, "MemTotal");
  auto mem_available = field(text, "MemAvailable");
  auto swap_total = field(text, "SwapTotal");
  auto swap_free = field(text, "SwapFree");
  if (!mem_total || !mem_available || !swap_total || !swap_free) {
    return Err{"meminfo lacks MemTotal, MemAvailable, SwapTotal or SwapFree"};
  }
  return CommitStatus{*mem_total + *swap_total, *mem_available + *swap_free};
}

}  // namespace pelu::platform
