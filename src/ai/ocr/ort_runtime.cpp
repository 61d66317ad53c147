/*
 * Fetches the ONNX Runtime archive over HTTP into memory, takes the one library file out of it and
 * puts that file in place, with a pinned SHA-256 digest checked at both levels. A download runs in
 * a fixed order: both digests are well formed, the target folder exists, the archive arrives
 * within its limit, its digest matches, the library is extracted within its own limit, its digest
 * matches, and only then is anything written to the destination. libcurl's callbacks share one
 * Transfer record with the fetching function, which reads it afterwards to choose the error text.
 * A library already on disk takes a separate, shorter path that only compares its digest.
 */
#include "ai/ocr/ort_runtime.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "ai/http_client.h"
#include "ocr_engine/catalogue.h"
#include "ocr_engine/file_write.h"

#ifndef PELU_ORT_HOST
#define PELU_ORT_HOST ""
#endif
#ifndef PELU_ORT_ARCHIVE_SHA256
#define PELU_ORT_ARCHIVE_SHA256 ""
#endif
#ifndef PELU_ORT_LIBRARY_SHA256
#define PELU_ORT_LIBRARY_SHA256 ""
#endif

namespace pelu::ocr {
namespace {

namespace fs = std::filesystem;

// Digests are compared as text and the configured ones may use capital letters, so they pass
// through here first. The cast to unsigned char is needed because std::tolower is undefined for
// negative char values.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string too_large(const char* what, std::uint64_t limit) {
  return std::string(what) + " larger than " + std::to_string(limit) + " bytes";
}

// What one transfer saw, filled by libcurl's callbacks.
struct Transfer {
  const OrtDownloadSettings* settings = nullptr;
  CURL* handle = nullptr;
  // Set at the first accepted body chunk, so the announced length is looked up once.
  bool sized = false;
  // Status of the latest reply head; each redirect hop overwrites it.
  long status = 0;
  // Tells a failure before the final reply from one in its body, which changes the prefix of the
  // error text.
  bool head_done = false;
  std::string archive;
  std::optional<std::string> stream_error;  // set when we stopped the body
  bool refused_status = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    const auto space = line.find(' ');
    // The line is not null-terminated, so the three status digits are copied into a string before
    // std::atol reads them.
    transfer.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    transfer.head_done = false;
  } else if (line == "\r\n" || line == "\n") {
    // The head of the final reply: neither informational nor a redirect.
    transfer.head_done = transfer.status >= 200 && !(transfer.status >= 300 && transfer.status < 400);
  }
  return size * count;
}

// Returning 0 for a non-empty chunk makes libcurl stop with a write error. The reason is therefore
// stored in the Transfer first, since libcurl's own message would not tell it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer.status < 200 || transfer.status > 299) {
    transfer.refused_status = true;  // the status decides; its body is not read
    return 0;
  }
  const std::uint64_t limit = transfer.settings->archive_limit;
  if (!transfer.sized) {
    // Pre-sized once from an exact length, never beyond the limit.
    transfer.sized = true;
    curl_off_t announced = -1;
    // libcurl reports -1 when the server announced no length; nothing is reserved then, and the
    // running check below does the limiting alone.
    if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0) {
      if (static_cast<std::uint64_t>(announced) > limit) {
        transfer.stream_error = too_large("archive", limit);
        return 0;
      }
      transfer.archive.reserve(static_cast<std::size_t>(announced));
    }
  }
  // Tested before the append, so the buffer never holds more than the limit: with a limit of 100
  // and 90 bytes held, a chunk of 10 is taken and one of 11 ends the transfer.
  if (transfer.archive.size() + bytes > limit) {
    transfer.stream_error = too_large("archive", limit);
    return 0;
  }
  transfer.archive.append(data, bytes);
  return bytes;
}

bool is_loopback_http(std::string_view url) {
  return url.rfind("http://127.0.0.1", 0) == 0 || url.rfind("http://localhost", 0) == 0 ||
         url.rfind("http://[::1]", 0) == 0;
}

// Steps 2 to 5: the archive body, whole, in memory.
Result<std::string> fetch_archive(const OrtDownloadSettings& settings) {
  static std::once_flag curl_ready;
  // Global initialisation has to come before the first easy handle, and call_once keeps threads
  // that arrive together from running it twice.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Err{"client: failed to initialise the HTTP client"};

  Transfer transfer;
  transfer.settings = &settings;
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* handle = curl.get();
  transfer.handle = handle;
  curl_easy_setopt(handle, CURLOPT_URL, settings.archive_url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  // Keeps libcurl from using signals for its timeouts, which matters because this can run on a
  // thread other than the main one.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  // Bounds the whole transfer, redirects and body included, whereas the limit above covers only
  // connecting.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  const bool loopback = is_loopback_http(settings.archive_url);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, loopback ? "http" : "https");
  // Redirects are held to the same scheme as the first request, so a transfer begun over https
  // cannot be led to plain http.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, loopback ? "http" : "https");
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = curl_easy_perform(handle);
  // The callback's findings come before the result code, because a refused body shows up there
  // only as a write error. The second half covers a reply without a body, such as an empty 404,
  // for which on_body never runs.
  if (transfer.refused_status || (result == CURLE_OK && (transfer.status < 200 || transfer.status > 299))) {
    return Err{"ort archive HTTP " + ai::status_text(static_cast<std::uint16_t>(transfer.status))};
  }
  if (transfer.stream_error) return Err{"ort stream: " + *transfer.stream_error};
  if (result != CURLE_OK) {
    const std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    return Err{(transfer.head_done ? "ort stream: " : "ort archive download: ") + reason};
  }
  // The explicit move is needed because a member of a local object is not moved on return by
  // itself.
  return std::move(transfer.archive);
}

// Accepts a file whose name starts with the library's name and whose direct parent folder is
// exactly "lib". In "pkg/lib/libonnxruntime.so.1" the last slash is at 7, characters 4 to 6 are
// "lib" and character 3 is a slash, so it matches; "pkg/mylib/libonnxruntime.so.1" fails because a
// "y" precedes "lib". The test for slash < 3 also keeps the unsigned subtraction from wrapping.
bool is_library_entry(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (base.rfind("libonnxruntime.so", 0) != 0) return false;
  if (slash == std::string_view::npos || slash < 3 || name.substr(slash - 3, 3) != "lib") return false;
  return slash == 3 || name[slash - 4] == '/';
}

}  // namespace

// Steps 7 to 9: the library's bytes out of the .tgz.
Result<std::string> extract_runtime_library(std::string_view archive_bytes, std::uint64_t limit) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  if (!reader) return Err{"archive open: out of memory"};
  archive* a = reader.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    return Err{std::string("archive open: ") + (archive_error_string(a) ? archive_error_string(a) : "unreadable")};
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(a, &entry);
    if (next == ARCHIVE_EOF) return Err{"libonnxruntime.so.1 not found in archive"};
    // libarchive's codes fall as severity grows, so a mere warning still lets the entry be used
    // while a failed or fatal result ends the search.
    if (next < ARCHIVE_WARN) {
      return Err{std::string("archive entry: ") + (archive_error_string(a) ? archive_error_string(a) : "unreadable")};
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG || !is_library_entry(name)) continue;

    std::string library;
    if (archive_entry_size_is_set(entry)) {
      // A negative recorded size is raised to 0 before the cast, which would otherwise turn it
      // into a huge number. The recorded size only allows an early refusal and a reservation; the
      // loop below counts the bytes that really arrive.
      const auto recorded = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      if (recorded > limit) return Err{"archive extract: " + too_large("library", limit)};
      library.reserve(recorded);
    }
    char chunk[64 * 1024];
    for (;;) {
      const la_ssize_t got = archive_read_data(a, chunk, sizeof(chunk));
      if (got == 0) break;
      if (got < 0) {
        return Err{std::string("archive extract: ") +
                   (archive_error_string(a) ? archive_error_string(a) : "unreadable")};
      }
      if (library.size() + static_cast<std::size_t>(got) > limit) {
        return Err{"archive extract: " + too_large("library", limit)};
      }
      library.append(chunk, static_cast<std::size_t>(got));
    }
    return library;
  }
}

namespace {

Status refuse_unless_digest(std::string_view digest, const char* setting) {
  if (is_sha256_hex(digest)) return {};
  return Err{std::string("ONNX Runtime download refused: the build setting ") + setting +
             " must hold the 64 hexadecimal digits of its SHA-256 digest"};
}

}  // namespace

OrtDownloadSettings built_in_ort_settings() {
  OrtDownloadSettings settings;
  settings.archive_url = std::string("https://") + PELU_ORT_HOST + kOrtArchivePath;
  settings.archive_sha256 = PELU_ORT_ARCHIVE_SHA256;
  settings.library_sha256 = PELU_ORT_LIBRARY_SHA256;
  return settings;
}

// Checks the form only: 64 hexadecimal digits in either case.
bool is_sha256_hex(std::string_view digest) {
  return digest.size() == 64 &&
         std::all_of(digest.begin(), digest.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

Status download_onnx_runtime(const fs::path& destination, const OrtDownloadSettings& settings) {
  // Fail closed: nothing is requested without both pinned digests.
  if (auto refused = refuse_unless_digest(settings.archive_sha256, "PELU_ORT_ARCHIVE_SHA256"); !refused.ok()) {
    return refused;
  }
  if (auto refused = refuse_unless_digest(settings.library_sha256, "PELU_ORT_LIBRARY_SHA256"); !refused.ok()) {
    return refused;
  }

  // Done before the transfer, so a folder that cannot be made is reported without downloading
  // anything.
  if (destination.has_parent_path()) {
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    if (error) return Err{"mkdir: " + error.message()};
  }

  auto archive_bytes = fetch_archive(settings);
  if (!archive_bytes.ok()) return Err{archive_bytes.take_error()};
  return install_runtime_archive(destination, std::move(archive_bytes).value(), settings);
}

Status install_runtime_archive(const fs::path& destination, std::string archive_bytes,
                               const OrtDownloadSettings& settings) {
  const std::string archive_digest = ocr_engine::sha256_hex(archive_bytes);
  const std::string expected_archive = lower(settings.archive_sha256);
  // Compared before extraction, so the decompressor and tar reader never see bytes that differ
  // from the pinned archive.
  if (archive_digest != expected_archive) {
    return Err{std::string("sha256 mismatch for ") + kOrtArchiveName + ": expected " + expected_archive + ", got " +
               archive_digest};
  }

  auto library = extract_runtime_library(archive_bytes, settings.library_limit);
  // The library is a separate copy by now, so the archive's memory is given back before hashing
  // and writing.
  archive_bytes.clear();
  archive_bytes.shrink_to_fit();
  if (!library.ok()) return Err{library.take_error()};
  const std::string library_digest = ocr_engine::sha256_hex(*library);
  const std::string expected_library = lower(settings.library_sha256);
  // Hashed in memory, so a mismatch leaves the destination untouched.
  if (library_digest != expected_library) {
    return Err{std::string("sha256 mismatch for ") + kRuntimeLibraryFileName + ": expected " + expected_library +
               ", got " + library_digest};
  }

  // Only the last extension is replaced, so libonnxruntime.so.1 becomes libonnxruntime.so.part.
  // The partial file thus sits in the same folder as the destination, which lets a rename finish
  // the job.
  fs::path partial = destination;
  partial.replace_extension("part");
  if (auto failure = ocr_engine::write_file_via_partial(destination, partial, *library)) {
    const bool rename = failure->step == ocr_engine::FileWriteFailure::Step::Rename;
    return Err{(rename ? "lib rename: " : "lib write: ") + failure->cause};
  }
  return {};
}

// The form of the expected digest is checked before the file is looked at, so a build without a
// usable digest refuses a library found on disk instead of accepting it unchecked.
Status verify_runtime_library(const fs::path& library, std::string_view expected_sha256) {
  if (!is_sha256_hex(expected_sha256)) {
    return Err{"ONNX Runtime library " + library.string() +
               " not used: the build setting PELU_ORT_LIBRARY_SHA256 must hold the 64 hexadecimal digits of its "
               "SHA-256 digest"};
  }
  auto verified = ocr_engine::verify_model_sha256(library, lower(expected_sha256));
  if (!verified.ok()) return Err{verified.error().plain()};
  return {};
}

}  // namespace pelu::ocr
