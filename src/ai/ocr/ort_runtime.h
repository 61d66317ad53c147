// Provisioning of the ONNX Runtime library for the local OCR engine: the
// download of the linux-x64 release archive of ONNX Runtime 1.27.0 (a .tgz,
// read with libarchive), checked against its SHA-256 digest before anything
// is written, of which only the library (the regular file under lib/ whose
// name begins "libonnxruntime.so") is written, through a ".part" file flushed
// to disk and a rename. The host and both digests (archive, library) are build settings;
// an empty or malformed digest refuses the download (and the use of a
// per-user library) with a clear error. Called by the engine loader
// (engine_slot.h) under its build lock, on the loading thread; the two steps
// on the archive's bytes also by the archive's fuzz target.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ai/reply_limits.h"
#include "core/result.h"

namespace pelu::ocr {

inline constexpr const char kRuntimeLibraryFileName[] = "libonnxruntime.so.1";
inline constexpr const char kOrtArchiveName[] = "onnxruntime-linux-x64-1.27.0.tgz";
inline constexpr const char kOrtArchivePath[] =
    "/microsoft/onnxruntime/releases/download/v1.27.0/onnxruntime-linux-x64-1.27.0.tgz";

struct OrtDownloadSettings {
  std::string archive_url;     // scheme, host and kOrtArchivePath
  std::string archive_sha256;  // 64 hex digits
  std::string library_sha256;  // 64 hex digits
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds total_timeout{300000};
  std::uint64_t archive_limit = ai::kOrtArchiveLimit;
  std::uint64_t library_limit = ai::kOrtLibraryLimit;
};

// The settings of this build: "https://" + PELU_ORT_HOST + kOrtArchivePath,
// PELU_ORT_ARCHIVE_SHA256 and PELU_ORT_LIBRARY_SHA256.
OrtDownloadSettings built_in_ort_settings();

// Whether `digest` is 64 hexadecimal digits (either case).
bool is_sha256_hex(std::string_view digest);

// Places the library at `destination`. Error texts: "mkdir: {}", "client: {}",
// "ort archive download: {}", "ort archive HTTP {}", "ort stream: {}",
// "sha256 mismatch for {}: expected {}, got {}", "archive open: {}",
// "archive entry: {}", "libonnxruntime.so.1 not found in archive",
// "archive extract: {}", "lib write: {}", "lib rename: {}", and the refusal
// of an empty or malformed digest setting.
Status download_onnx_runtime(const std::filesystem::path& destination, const OrtDownloadSettings& settings);

// The steps of download_onnx_runtime after the transfer, on the archive's
// bytes: the archive digest, the library read out of it, the library digest,
// and the write through the ".part" file, which is gone again when the write
// or the rename fails. Nothing but `destination` and its ".part" is written,
// whatever names the archive holds. The same error texts.
Status install_runtime_archive(const std::filesystem::path& destination, std::string archive_bytes,
                               const OrtDownloadSettings& settings);

// The library's bytes out of a .tgz: the first regular file whose name
// begins "libonnxruntime.so" in a folder named "lib"; at most `limit` bytes.
// Error texts as download_onnx_runtime's.
Result<std::string> extract_runtime_library(std::string_view archive_bytes, std::uint64_t limit);

// Compares the file's SHA-256 with the pinned library digest; fails closed
// when the setting is empty or malformed.
Status verify_runtime_library(const std::filesystem::path& library, std::string_view expected_sha256);

}  // namespace pelu::ocr
