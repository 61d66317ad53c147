// The most bytes the program reads of each kind of outside reply, in one
// place. Each bound lies far above what a real reply holds, so that only a
// broken or hostile server meets it; past it the transfer stops at once and
// the request fails with its own road's error. The model files of the OCR
// engine are bounded by its catalogue (ocr_engine/catalogue.h), which knows
// their sizes and does not depend on the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelu::ai {

inline constexpr std::uint64_t kMiB = 1024ull * 1024;

// An own-key provider's or the hosted proxy's reply: a 4,096-token answer in
// its JSON envelope is tens of KB.
inline constexpr std::uint64_t kAiReplyLimit = 16 * kMiB;

// The longest answer text taken from one reply, in code points. A 4,096-token
// answer holds about 16 K characters in any script (a token is a character or
// more), so 64 K leaves a margin of four; past it the answer is cut there and
// ends with kAnswerCutNote. A merged translation is bounded by its chunks'.
inline constexpr std::size_t kAiAnswerLimit = 64 * 1024;
inline constexpr std::string_view kAnswerCutNote = " … [answer cut: it was longer than any real answer]";

// The release manifest of the update check: a few KB.
inline constexpr std::uint64_t kUpdateManifestLimit = 1 * kMiB;

// The update installer: about 100 MB.
inline constexpr std::uint64_t kUpdateInstallerLimit = 512 * kMiB;

// The ONNX Runtime release archive (about 8 MB) and the library in it
// (about 20 MB).
inline constexpr std::uint64_t kOrtArchiveLimit = 256 * kMiB;
inline constexpr std::uint64_t kOrtLibraryLimit = 512 * kMiB;

}  // namespace pelu::ai
