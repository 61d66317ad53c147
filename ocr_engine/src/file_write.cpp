#include "ocr_engine/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ocr_engine {
namespace {

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::optional<std::string> write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_text(errno);
    if (n == 0) return std::string("failed to write whole buffer");
    written += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

void sync_folder(const std::filesystem::path& folder) {
  const int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    (void)::fsync(folder_fd);
    ::close(folder_fd);
  }
}

std::optional<FileWriteFailure> write_file_via_partial(const std::filesystem::path& target,
                                                       const std::filesystem::path& partial, std::string_view bytes) {
  using Step = FileWriteFailure::Step;
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return FileWriteFailure{Step::Create, system_text(errno)};
  std::optional<std::string> cause = write_all(fd, bytes);
  // A full disk may show only here, when the data reaches it.
  if (!cause && ::fsync(fd) != 0) cause = system_text(errno);
  if (::close(fd) != 0 && !cause) cause = system_text(errno);
  std::optional<FileWriteFailure> failure;
  if (cause) {
    failure = FileWriteFailure{Step::Write, std::move(*cause)};
  } else if (::rename(partial.c_str(), target.c_str()) != 0) {
    failure = FileWriteFailure{Step::Rename, system_text(errno)};
  }
  if (failure) {
    (void)::unlink(partial.c_str());
    return failure;
  }
  // Makes the rename itself durable; the content is in place either way.
  sync_folder(target.parent_path());
  return std::nullopt;
}

}  // namespace ocr_engine
