#include "platform/linux/system_memory.h"

#include <fstream>
#include <sstream>

namespace pelu::platform::linux_desktop {

Result<CommitStatus> read_commit_status(const std::filesystem::path& meminfo) {
  std::ifstream file(meminfo);
  if (!file) return Err{"cannot read " + meminfo.string()};
  std::stringstream text;
  text << file.rdbuf();
  return parse_meminfo(text.str());
}

}  // namespace pelu::platform::linux_desktop
