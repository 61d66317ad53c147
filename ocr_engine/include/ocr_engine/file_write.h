// Writing a downloaded file so that its final name only ever holds complete
// content: the bytes go to a partial file beside it, whole or as they arrive,
// are flushed to disk and the partial file is then renamed onto the final
// name. Used by the model download, the program's ONNX Runtime download and
// its update download. Any thread; nothing
// here throws.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ocr_engine {

struct FileWriteFailure {
  enum class Step { Create, Write, Rename } step = Step::Create;
  // The system's error text, or "failed to write whole buffer".
  std::string cause;
};

// Writes the whole of `bytes` to `fd`, repeating interrupted writes: the
// failure's cause (the system's error text, or "failed to write whole
// buffer"), or none. The program's own safe replace writes with it too.
std::optional<std::string> write_all(int fd, std::string_view bytes);

// Flushes the folder `folder` (empty: the current one), so that a rename
// into it survives a power loss. Best effort: a failure is ignored.
void sync_folder(const std::filesystem::path& folder);

// A partial file that a download writes piece by piece as the bytes arrive:
// created (or truncated when an earlier attempt left it) by `open`, renamed
// onto its final name by `commit` once whole, and removed when it is dropped
// before that. Move-only; one thread at a time.
class PartialFile {
 public:
  // `mode` is the file's permission bits before the process's umask.
  static std::optional<FileWriteFailure> open(const std::filesystem::path& partial, PartialFile& out,
                                              unsigned mode = 0644);
  PartialFile() = default;
  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&& other) noexcept;
  ~PartialFile();

  // Appends `bytes` (step Write on failure).
  std::optional<FileWriteFailure> append(std::string_view bytes);
  // Empties the file again, for a download that starts over.
  std::optional<FileWriteFailure> restart();
  // Flushes the file to disk, closes it and renames it onto `target` (steps
  // Write and Rename); on failure it is removed and `target` left as it was.
  std::optional<FileWriteFailure> commit(const std::filesystem::path& target);

  const std::filesystem::path& path() const { return path_; }
  int descriptor() const { return fd_; }

 private:
  void discard();

  std::filesystem::path path_;
  int fd_ = -1;
};

// Writes `bytes` to `partial` (created, or truncated when an earlier attempt
// left it), flushes it to disk and renames it onto `target`. On any failure
// the partial file is removed and `target` is left as it was.
std::optional<FileWriteFailure> write_file_via_partial(const std::filesystem::path& target,
                                                       const std::filesystem::path& partial, std::string_view bytes);

}  // namespace ocr_engine
