// Reading a whole file into memory: the engine's readers (the model digest
// check, the recognition dictionary) and the program's own. A file that opens
// but cannot be read (a folder at the path, an input/output error) fails like
// one that does not open; nothing here throws. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "ocr_engine/error.h"

namespace ocr_engine {

// Reads the file's bytes into `bytes`; the system's error for the open or the
// read, or none.
std::error_code read_file_into(const std::filesystem::path& path, std::string& bytes);

// Reads at most `limit` bytes of the regular file at `path` (links followed)
// into `bytes`, without ever blocking: anything else there (a FIFO, a device,
// a folder) fails at once (EINVAL; EISDIR for a folder).
std::error_code read_regular_file_into(const std::filesystem::path& path, std::string& bytes,
                                       std::size_t limit = std::string::npos);

// The file's bytes, or context `read_failed` over the system's error for the
// open or the read.
OcrResult<std::string> read_whole_file(const std::filesystem::path& path, std::string read_failed);

}  // namespace ocr_engine
