/*
 * Reads files into strings through POSIX calls. The two read_..._into functions open a descriptor
 * and hand it to read_open_file, which closes it on success and on failure. The output string is
 * emptied at the start and again after an error, so callers do not see half a file.
 */
#include "ocr_engine/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace ocr_engine {
namespace {

// Reads at most `limit` bytes of the open `fd` into `bytes` and closes it.
std::error_code read_open_file(int fd, std::string& bytes, std::size_t limit) {
  // Holds errno from the failed read, since the later close may overwrite it.
  int failure = 0;
  try {
    struct stat info {};
    // The size is just a reservation hint; the loop reads until end of file, so a file that
    // reports size 0 or grows meanwhile still works.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), limit));
    }
    char chunk[64 * 1024];
    while (bytes.size() < limit) {
      ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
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

}  // namespace

std::error_code read_file_into(const std::filesystem::path& path, std::string& bytes) {
  bytes.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  return read_open_file(fd, bytes, std::string::npos);
}

// A file longer than limit is cut to its first limit bytes and still counts as success.
std::error_code read_regular_file_into(const std::filesystem::path& path, std::string& bytes, std::size_t limit) {
  bytes.clear();
  // Without O_NONBLOCK the open of a FIFO waits for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  struct stat info {};
  // Checks the open descriptor and not the path, so the file tested is the file read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int failure = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return {failure, std::generic_category()};
  }
  return read_open_file(fd, bytes, limit);
}

OcrResult<std::string> read_whole_file(const std::filesystem::path& path, std::string read_failed) {
  std::string bytes;
  if (auto error = read_file_into(path, bytes)) return OcrError::io_context(std::move(read_failed), error);
  return bytes;
}

}  // namespace ocr_engine
