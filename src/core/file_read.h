// Reading a whole file into memory. A file that opens but cannot be read (a
// folder at the path, an input/output error) fails like one that does not
// open; nothing here throws. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "core/result.h"

namespace pelu {

// The file's bytes, or the system's error for the open or the read.
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// At most `limit` bytes of the regular file at `path`, without ever blocking:
// a FIFO, a device or a folder there fails at once, like a file that does not
// open.
Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                       std::size_t limit = std::string::npos);

}  // namespace pelu
