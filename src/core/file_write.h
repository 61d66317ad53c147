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

// Writes `content` so that the file holds its old content or `content` at any
// moment, whatever happens during the write (a full disk, a kill, a power
// loss): a temporary file beside it, flushed to disk, renamed over it. A link
// at `file` stays and its target gets the new content. The temporary file is
// the file's own name followed by ".tmp"; a writer holds it locked (flock)
// from its creation to its rename, so writers of one file in this or other
// processes take turns and never share one. The new file keeps the access of
// the one it replaces: its owner and group where this process may set them,
// its mode, its access control list and its "user." extended attributes. A
// folder, FIFO or device in its place is left as it is and the write fails.
// The folder must exist.
// A folder that takes no new file (no permission, read-only, immutable) makes
// the write fail; the file is never rewritten in place. A failed write leaves
// no temporary file, or, in a folder that lets none be removed (append-only),
// the one temporary file emptied, which the next write takes again.
// Errors read "<step> <what>: <system message>", for example
// "replace settings file: Is a directory"; `error_number`, when given, gets
// the system's error number of the failure (ENOSPC, EROFS, ...), 0 after a
// success.
Status write_file_atomically(const std::filesystem::path& file, std::string_view content,
                             std::string_view what = "file", int* error_number = nullptr);

}  // namespace pelu
