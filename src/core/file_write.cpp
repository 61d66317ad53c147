#include "core/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "ocr_engine/file_write.h"

namespace pelu {
namespace {

constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;

std::atomic<std::uint64_t> next_write_number{0};

std::string step_error(std::string_view step, std::string_view what, std::string_view message) {
  return fmt::format("{} {}: {}", step, what, message);
}

// Creates a temporary file of this write beside `target`; its descriptor, or -1 with errno set.
int create_temporary(const std::filesystem::path& target, std::filesystem::path& temporary) {
  const std::string prefix = fmt::format("{}.{}.", target.filename().string(), ::getpid());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporary = target.parent_path() / fmt::format("{}{}.tmp", prefix, next_write_number.fetch_add(1));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;  // EEXIST: left by a writer that was killed
  }
  return -1;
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

Status write_file_atomically(const std::filesystem::path& file, std::string_view content, std::string_view what) {
  const std::filesystem::path target = resolve_file_links(file);
  // A link here is one whose chain does not end: it is replaced like a file.
  struct stat old_file {};
  const bool replaces = ::lstat(target.c_str(), &old_file) == 0;
  if (replaces && S_ISDIR(old_file.st_mode)) return Err{step_error("replace", what, std::strerror(EISDIR))};
  if (replaces && !S_ISREG(old_file.st_mode) && !S_ISLNK(old_file.st_mode)) {
    return Err{step_error("replace", what, "not a regular file")};
  }

  std::filesystem::path temporary;
  int fd = create_temporary(target, temporary);
  if (fd < 0) return Err{step_error("create temporary", what, std::strerror(errno))};
  if (replaces && S_ISREG(old_file.st_mode)) (void)::fchmod(fd, old_file.st_mode & 07777);
  Status status;
  if (auto cause = ocr_engine::write_all(fd, content)) status = Err{step_error("write", what, *cause)};
  if (status.ok() && ::fsync(fd) != 0) status = Err{step_error("sync", what, std::strerror(errno))};
  if (::close(fd) != 0 && status.ok()) status = Err{step_error("close", what, std::strerror(errno))};
  if (status.ok() && ::rename(temporary.c_str(), target.c_str()) != 0) {
    status = Err{step_error("replace", what, std::strerror(errno))};
  }
  if (!status.ok()) {
    ::unlink(temporary.c_str());
    return status;
  }
  // Make the rename itself durable; the new content is in place either way.
  ocr_engine::sync_folder(target.parent_path());
  return {};
}

}  // namespace pelu
