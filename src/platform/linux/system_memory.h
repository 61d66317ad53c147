// The commit status of this machine from /proc/meminfo (see
// platform/memory_status.h for the fields). Any thread.
#pragma once

#include <filesystem>

#include "platform/memory_status.h"

namespace pelu::platform::linux_desktop {

Result<CommitStatus> read_commit_status(const std::filesystem::path& meminfo = "/proc/meminfo");

}  // namespace pelu::platform::linux_desktop
