// Fuzz target: the reading of the last two daily log files that support
// messages attach. The first byte picks the byte budget, the second which of
// the two files exist; the rest is yesterday's file, then (after the first
// NUL byte) today's. The reply is valid UTF-8 within the budget and the end
// of the usable files joined; a file cut inside its last character loses
// that character only.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/data_commands.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "logging.h"
#include "support/temp_dir.h"

using namespace pelu;
using commands::data::read_recent_logs_from;
using commands::data::usable_log_text;

namespace {

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The file's content as the reply must hold it: valid UTF-8, at most its
// last three bytes (an unfinished character) dropped, or nothing.
std::optional<std::string> checked_usable(const std::string& content) {
  auto usable = usable_log_text(content);
  if (text::is_valid_utf8(content)) {
    fuzz::check(usable && *usable == content, "a valid file is not used whole");
  }
  if (usable) {
    fuzz::check(text::is_valid_utf8(*usable), "the used text is no UTF-8");
    fuzz::check(content.size() - usable->size() <= 3 && content.compare(0, usable->size(), *usable) == 0,
                "the used text is more than the file without an unfinished character");
  }
  return usable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static testing::TempDir dir = [] {
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    return testing::TempDir();
  }();
  const std::size_t budget = data[0] == 0xFF ? commands::data::kRecentLogsBudget : data[0];
  const bool has_yesterday = data[1] & 1, has_today = data[1] & 2;
  std::string_view rest = fuzz::as_text(data + 2, size - 2), yesterday = rest, today;
  if (auto nul = rest.find('\0'); nul != std::string_view::npos) {
    yesterday = rest.substr(0, nul);
    today = rest.substr(nul + 1);
  }

  // A fixed day: noon UTC, so that both files are of whole days.
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + std::chrono::hours(12);
  const auto yesterday_file = dir.path() / logging::log_file_name(now - std::chrono::hours(24));
  const auto today_file = dir.path() / logging::log_file_name(now);
  std::filesystem::remove(yesterday_file);
  std::filesystem::remove(today_file);
  if (has_yesterday) write_file(yesterday_file, yesterday);
  if (has_today) write_file(today_file, today);

  std::string joined;
  for (auto [present, content] : {std::pair{has_yesterday, yesterday}, std::pair{has_today, today}}) {
    if (!present) continue;
    auto usable = checked_usable(std::string(content));
    if (!usable) continue;
    if (!joined.empty()) joined.push_back('\n');
    joined += *usable;
  }
  const std::string reply = read_recent_logs_from(dir.path(), now, budget);
  fuzz::check(text::is_valid_utf8(reply), "the reply is no UTF-8");
  fuzz::check(reply.size() <= budget, "the reply is over the budget");
  fuzz::check(joined.size() >= reply.size() && joined.compare(joined.size() - reply.size(), reply.size(), reply) == 0,
              "the reply is not the end of the files");
  fuzz::check(reply.size() == joined.size() || reply.size() + 3 >= budget, "the reply is cut by more than a character");

  // The writer may be in the middle of the last character of a valid file.
  std::string whole(today);
  if (!whole.empty() && text::is_valid_utf8(whole)) {
    std::size_t last = whole.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(whole[last]) & 0xC0) == 0x80) --last;
    for (std::size_t cut = last + 1; cut < whole.size(); ++cut) {
      auto usable = checked_usable(whole.substr(0, cut));
      fuzz::check(usable && *usable == whole.substr(0, last), "a file cut in its last character is not used");
    }
  }
  return 0;
}
