/*
 * Replaces a file in one step: the bytes go to a partial file, which is synced, closed and renamed
 * over the target. PartialFile owns the descriptor and the path, and an fd_ of -1 means it holds
 * nothing. The order is open, then append as often as needed, then commit; an object destroyed
 * before commit deletes its partial file.
 */
#include "ocr_engine/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ocr_engine {
namespace {

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

// Returns nothing on success, else the cause as text. A short write resumes at the first unwritten
// byte.
std::optional<std::string> write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_text(errno);
    // A zero return makes no progress, so treating it as failure keeps the loop from spinning.
    if (n == 0) return std::string("failed to write whole buffer");
    written += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Best effort, errors are dropped. A bare file name has an empty parent path, hence the ".".
void sync_folder(const std::filesystem::path& folder) {
  const int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    (void)::fsync(folder_fd);
    ::close(folder_fd);
  }
}

std::optional<FileWriteFailure> PartialFile::open(const std::filesystem::path& partial, PartialFile& out,
                                                  unsigned mode) {
  // Drops the file that out still holds; if the open then fails, out stays empty.
  out.discard();
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return FileWriteFailure{FileWriteFailure::Step::Create, system_text(errno)};
  out.path_ = partial;
  out.fd_ = fd;
  return std::nullopt;
}

PartialFile::PartialFile(PartialFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  // Leaves one owner, so the source's destructor neither closes the descriptor nor deletes the
  // file.
  other.fd_ = -1;
}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

PartialFile::~PartialFile() {
  discard();
}

void PartialFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  (void)::unlink(path_.c_str());
  fd_ = -1;
}

std::optional<FileWriteFailure> PartialFile::append(std::string_view bytes) {
  if (fd_ < 0) return FileWriteFailure{FileWriteFailure::Step::Write, system_text(EBADF)};
  if (auto cause = write_all(fd_, bytes))
    return FileWriteFailure{FileWriteFailure::Step::Write, std::move(*cause)};
  return std::nullopt;
}

std::optional<FileWriteFailure> PartialFile::restart() {
  // ftruncate leaves the file offset alone; without the lseek the next write would leave a gap of
  // zero bytes in front.
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    return FileWriteFailure{FileWriteFailure::Step::Write, system_text(fd_ < 0 ? EBADF : errno)};
  }
  return std::nullopt;
}

std::optional<FileWriteFailure> PartialFile::commit(const std::filesystem::path& target) {
  using Step = FileWriteFailure::Step;
  if (fd_ < 0) return FileWriteFailure{Step::Write, system_text(EBADF)};
  std::optional<FileWriteFailure> failure;
  // A full disk may show only here, when the data reaches it.
  if (::fsync(fd_) != 0) failure = FileWriteFailure{Step::Write, system_text(errno)};
  const int fd = fd_;
  // Cleared before the close, so the destructor cannot close the same number again or unlink the
  // path after the rename.
  fd_ = -1;
  if (::close(fd) != 0 && !failure) failure = FileWriteFailure{Step::Write, system_text(errno)};
  // rename replaces an existing target atomically, but fails when the two paths lie on different
  // file systems.
  if (!failure && ::rename(path_.c_str(), target.c_str()) != 0)
    failure = FileWriteFailure{Step::Rename, system_text(errno)};
  if (failure) {
    (void)::unlink(path_.c_str());
    return failure;
  }
  // Makes the rename itself durable; the content is in place either way.
  sync_folder(target.parent_path());
  return std::nullopt;
}

std::optional<FileWriteFailure> write_file_via_partial(const std::filesystem::path& target,
                                                       const std::filesystem::path& partial,
                                                       std::string_view bytes) {
  // On an early return its destructor removes the partial file.
  PartialFile file;
  if (auto failure = PartialFile::open(partial, file)) return failure;
  if (auto failure = file.append(bytes)) return failure;
  return file.commit(target);
}

}  // namespace ocr_engine
