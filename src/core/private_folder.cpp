/*
 * Makes the folder or takes the one already there, then checks its type and owner before touching
 * its mode.
 */
#include "core/private_folder.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelu {

Result<std::filesystem::path> private_folder(const std::filesystem::path& base, const std::string& name) {
  std::filesystem::path folder = base / name;
  auto failed = [&](const char* call) {
    // Saved first, since the formatting below may change errno.
    const int error = errno;
    return Err{fmt::format("{} {}: {}", call, folder.string(), std::strerror(error))};
  };
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failed("mkdir");
  struct stat info {};
  // Unlike stat, lstat describes a link itself, so a link to a folder fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &info) != 0) return failed("lstat");
  if (!S_ISDIR(info.st_mode)) return Err{fmt::format("{} is not a folder", folder.string())};
  if (info.st_uid != ::getuid()) return Err{fmt::format("{} belongs to another user", folder.string())};
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return failed("chmod");
  return folder;
}

}  // namespace pelu
