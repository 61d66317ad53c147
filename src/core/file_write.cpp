#include "core/file_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "ocr_engine/file_write.h"

namespace pelu {
namespace {

constexpr int kMaxLinks = 40;
constexpr int kOpenAttempts = 100;
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string step_error(std::string_view step, std::string_view what, std::string_view message) {
  return fmt::format("{} {}: {}", step, what, message);
}

int lock_waiting(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Opens the temporary file `temporary`, made when missing, and locks it for
// this writer; its descriptor, or -1 with errno set. What a writer left there
// (killed, or in a folder that let it remove nothing) is taken again. A
// writer that held it before renamed it over its file or removed it: then the
// name is opened anew. A link, FIFO, device or second name of another file
// standing at the name is removed, never written.
int open_temporary(const std::filesystem::path& temporary) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      // A link there (ELOOP), or a file this user may not open: out of the way,
      // when the folder lets it go.
      if ((error != ELOOP && error != EACCES) || ::unlink(temporary.c_str()) != 0) {
        errno = error;
        return -1;
      }
      continue;
    }
    if (lock_waiting(fd) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    struct stat held {}, named {};
    const bool still_named = ::fstat(fd, &held) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
                             held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    if (still_named && S_ISREG(held.st_mode) && held.st_nlink == 1) return fd;
    ::close(fd);
    if (still_named && ::unlink(temporary.c_str()) != 0) return -1;
  }
  errno = EBUSY;
  return -1;
}

// The access control list as the kernel keeps it; copied as it stands, it
// carries every entry and the mask.
constexpr const char* kAccessList = "system.posix_acl_access";
constexpr std::string_view kUserAttribute = "user.";

// A value of unknown size read with `get(buffer, size)`, which answers the
// size needed when given no buffer; asked again when it grew in between.
// None, with errno set, when it cannot be read.
template <class Get>
std::optional<std::string> read_sized(Get get) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t read = get(value.data(), value.size());
    if (read >= 0) {
      value.resize(static_cast<std::size_t>(read));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  return std::nullopt;  // errno is ERANGE
}

// The value of the extended attribute `name` of `file` (a link itself, not
// its target), or none with errno set.
std::optional<std::string> read_attribute(const std::filesystem::path& file, const char* name) {
  return read_sized(
      [&](char* buffer, std::size_t size) { return ::lgetxattr(file.c_str(), name, buffer, size); });
}

// The names of the extended attributes of `file`, each ended by a NUL; empty
// when it has none or they cannot be listed.
std::string attribute_names(const std::filesystem::path& file) {
  return read_sized([&](char* buffer, std::size_t size) { return ::llistxattr(file.c_str(), buffer, size); })
      .value_or(std::string());
}

// Gives the new file open at `fd` the access of `old_file`, the regular file
// it replaces (`old` from its lstat). Best effort: what this process may not
// set stays as the new file has it, but the mode never grants more than the
// old file did.
void keep_access(int fd, const std::filesystem::path& old_file, const struct stat& old) {
  // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  const std::optional<std::string> list = read_attribute(old_file, kAccessList);
  const bool no_list = !list && (errno == ENODATA || errno == ENOTSUP);
  // A list the folder's default list gave the new file goes: the old file had none.
  if (no_list) (void)::fremovexattr(fd, kAccessList);
  // With a list the group bits of the mode are its mask, the most any named
  // user or group gets; set alone, they would widen the owning group's access.
  const mode_t mode = old.st_mode & 07777;
  const bool list_kept = list && ::fsetxattr(fd, kAccessList, list->data(), list->size(), 0) == 0;
  if (!list_kept) (void)::fchmod(fd, no_list ? mode : mode & ~static_cast<mode_t>(S_IRWXG));
  if (list_kept && (mode & ~static_cast<mode_t>(0777)) != 0) (void)::fchmod(fd, mode);  // mode's other bits

  const std::string names = attribute_names(old_file);
  for (std::size_t start = 0; start < names.size();) {
    const std::size_t end = names.find('\0', start);
    const std::string name = names.substr(start, end - start);
    start = end == std::string::npos ? names.size() : end + 1;
    if (!name.starts_with(kUserAttribute)) continue;
    if (auto value = read_attribute(old_file, name.c_str())) {
      (void)::fsetxattr(fd, name.c_str(), value->data(), value->size(), 0);
    }
  }
}

}  // namespace

std::filesystem::path resolve_file_links(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(current, error);
    if (error) return path;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return path;
}

Status write_file_atomically(const std::filesystem::path& file, std::string_view content, std::string_view what,
                             int* error_number) {
  // The step's error, its number kept for the caller.
  auto failed = [&](const char* step, int error, std::string_view message = {}) {
    if (error_number) *error_number = error;
    return Err{step_error(step, what, message.empty() ? std::strerror(error) : message)};
  };
  if (error_number) *error_number = 0;
  const std::filesystem::path target = resolve_file_links(file);
  // A link here is one whose chain does not end: it is replaced like a file.
  struct stat old_file {};
  const bool replaces = ::lstat(target.c_str(), &old_file) == 0;
  if (replaces && S_ISDIR(old_file.st_mode)) return failed("replace", EISDIR);
  if (replaces && !S_ISREG(old_file.st_mode) && !S_ISLNK(old_file.st_mode)) {
    return failed("replace", EINVAL, "not a regular file");
  }

  std::filesystem::path temporary = target;
  temporary += kTemporarySuffix;
  const int fd = open_temporary(temporary);
  if (fd < 0) return failed("create temporary", errno);
  Status status;
  if (::ftruncate(fd, 0) != 0) status = failed("truncate temporary", errno);
  if (status.ok() && replaces && S_ISREG(old_file.st_mode)) keep_access(fd, target, old_file);
  if (status.ok()) {
    if (auto cause = ocr_engine::write_all(fd, content)) status = failed("write", errno ? errno : EIO, *cause);
  }
  if (status.ok() && ::fsync(fd) != 0) status = failed("sync", errno);
  if (status.ok() && ::rename(temporary.c_str(), target.c_str()) != 0) status = failed("replace", errno);
  // A folder that lets no file be removed keeps the temporary one, emptied,
  // for the next write; the lock is held until then.
  if (!status.ok() && ::unlink(temporary.c_str()) != 0) (void)::ftruncate(fd, 0);
  ::close(fd);
  if (!status.ok()) return status;
  // Make the rename itself durable; the new content is in place either way.
  ocr_engine::sync_folder(target.parent_path());
  return {};
}

}  // namespace pelu
