/*
 * Reads the given meminfo file whole and parses its text, or answers an error that names the path.
 */
#include "platform/linux/system_memory.h"

#include "core/file_read.h"

namespace pelu::platform::linux_desktop {

Result<CommitStatus> read_commit_status(const std::filesystem::path& meminfo) {
  auto text = read_whole_file(meminfo);
  if (!text) return Err{"cannot read " + meminfo.string()};
  return parse_meminfo(*text);
}

}  // namespace pelu::platform::linux_desktop
