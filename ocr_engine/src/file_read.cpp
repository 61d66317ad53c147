#include "ocr_engine/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace ocr_engine {

std::error_code read_file_into(const std::filesystem::path& path, std::string& bytes) {
  bytes.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  int failure = 0;
  try {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    char chunk[64 * 1024];
    for (;;) {
      ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failure = errno;
        break;
      }
      if (got == 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    failure = ENOMEM;
  }
  ::close(fd);
  if (failure == 0) return {};
  bytes.clear();
  return {failure, std::generic_category()};
}

OcrResult<std::string> read_whole_file(const std::filesystem::path& path, std::string read_failed) {
  std::string bytes;
  if (auto error = read_file_into(path, bytes)) return OcrError::io_context(std::move(read_failed), error);
  return bytes;
}

}  // namespace ocr_engine
