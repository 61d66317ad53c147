// The system's commit status for the memory-pressure check: a limit and what
// is still available of it, in bytes. On Linux read from /proc/meminfo
// (platform/linux/); tests pass values.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace pelu::platform {

struct CommitStatus {
  std::uint64_t limit = 0;
  std::uint64_t available = 0;
};

using CommitStatusQuery = std::function<Result<CommitStatus>()>;

// From the text of /proc/meminfo: limit = MemTotal + SwapTotal, available =
// MemAvailable + SwapFree (RAM and swap together stand for the commit limit).
// Fails when one of the four fields is missing.
Result<CommitStatus> parse_meminfo(std::string_view text);

}  // namespace pelu::platform
