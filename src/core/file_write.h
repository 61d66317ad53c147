// Replacing a file's whole content safely: the settings file and the desktop
// entries are written this way. Nothing here throws. Any thread; writers of
// one file in this or other processes never share a temporary file.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace pelu {

// The file `path` stands for: `path` itself, or the end of the chain of
// symbolic links that starts there (a relative target is taken from its
// link's folder). A chain that does not end (a loop, more than 40 links)
// gives `path`.
std::filesystem::path resolve_file_links(const std::filesystem::path& path);

// How `write_file_atomically` put the content in place.
enum class FileWriteWay {
  Replaced,  // a new file renamed over the old one
  InPlace,   // the old file truncated and rewritten: its folder takes no new file
};

// Writes `content` so that the file holds its old content or `content` at any
// moment: a temporary file beside it, flushed to disk, renamed over it. A link
// at `file` stays and its target gets the new content. The temporary name is
// the file's own followed by ".<process id>.<write number>.tmp", created
// exclusively, so two writers never share one. The new file keeps the access
// of the one it replaces: its owner and group where this process may set
// them, its mode, its access control list and its "user." extended
// attributes. A folder, FIFO or device in its place is left as it is and the
// write fails. The folder must exist.
// When the folder refuses the temporary file (no permission) but the file
// itself may be written, the file is truncated and written in place and
// flushed to disk; a crash during that write can leave it torn.
// Errors read "<step> <what>: <system message>", for example
// "replace settings file: Is a directory".
Result<FileWriteWay> write_file_atomically(const std::filesystem::path& file, std::string_view content,
                                           std::string_view what = "file");

}  // namespace pelu
