// Writing a downloaded file so that its final name only ever holds complete
// content: the bytes go to a partial file beside it, are flushed to disk and
// the partial file is then renamed onto the final name. Used by the model
// download and by the program's ONNX Runtime download. Any thread; nothing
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

// Writes `bytes` to `partial` (created, or truncated when an earlier attempt
// left it), flushes it to disk and renames it onto `target`. On any failure
// the partial file is removed and `target` is left as it was.
std::optional<FileWriteFailure> write_file_via_partial(const std::filesystem::path& target,
                                                       const std::filesystem::path& partial, std::string_view bytes);

}  // namespace ocr_engine
