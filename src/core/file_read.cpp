/*
 * Turns the ocr_engine readers, which fill a string and return an error code, into a Result
 * holding either the bytes or that code.
 */
#include "core/file_read.h"

#include "ocr_engine/file_read.h"

namespace pelu {

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  std::string bytes;
  if (auto error = ocr_engine::read_file_into(path, bytes)) return Err<std::error_code>{error};
  return bytes;
}

Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  std::string bytes;
  // On an error, bytes already read are dropped.
  if (auto error = ocr_engine::read_regular_file_into(path, bytes, limit)) return Err<std::error_code>{error};
  return bytes;
}

}  // namespace pelu
