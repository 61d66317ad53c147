/*
 * Makes sure a model file is present, downloading it if needed. fetch_model_asset checks the hash
 * of an existing file when one is given; otherwise http_get streams the body into a partial file,
 * which gets the same check before it is committed to the final name. http_get drives one libcurl
 * handle through the redirects. The callbacks share an Exchange per request and note in it why
 * they stopped the transfer, since libcurl itself reports only a general abort. A failed step
 * comes back as a Fetched value that fetch_model_asset turns into an error.
 */
#include "ocr_engine/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ocr_engine/catalogue.h"
#include "ocr_engine/file_read.h"
#include "ocr_engine/file_write.h"
#include "ocr_engine/text.h"

namespace ocr_engine {
namespace {

using Clock = std::chrono::steady_clock;

// call_once makes concurrent first downloads wait until the global setup is finished;
// curl_global_init is not thread-safe in every libcurl build.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandle {
  CURL* curl = curl_easy_init();
  ~CurlHandle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

// What one request saw: the final status once its head has arrived, and the
// reason it was stopped by us, if it was.
struct Exchange {
  Clock::time_point started;
  // Empty until the blank line that ends a final response head; on_progress uses it to choose
  // between the two timeouts.
  std::optional<Clock::time_point> head_done;
  long status = 0;
  CURL* curl = nullptr;
  PartialFile* file = nullptr;  // where the body goes as it arrives
  std::uint64_t received = 0;
  std::uint64_t limit = 0;
  std::optional<FileWriteFailure> write_failure;
  enum class Stop { None, HeadTimeout, BodyTimeout, ErrorStatus, TooLarge, WriteFailed } stop = Stop::None;
  std::chrono::milliseconds head_timeout;
  std::chrono::milliseconds body_timeout;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  // A transfer can bring several heads, for example a 100 Continue before the 200, so a new status
  // line discards the earlier end of head. For "HTTP/1.1 200 OK" the three characters after the
  // first space give 200.
  if (line.rfind("HTTP/", 0) == 0) {
    const auto space = line.find(' ');
    exchange.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    exchange.head_done.reset();
  } else if ((line == "\r\n" || line == "\n") && exchange.status >= 200) {
    exchange.head_done = Clock::now();
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  // Returning a count other than the one offered makes libcurl abort with a write error. http_get
  // therefore looks at the status and at stop to find the real reason.
  if (exchange.status >= 400 && exchange.status <= 599) {
    exchange.stop = Exchange::Stop::ErrorStatus;  // the error body is not needed
    return 0;
  }
  // An announced length over the limit is refused before anything is written. The running total
  // below covers bodies whose length is not announced. A body of exactly limit bytes passes.
  curl_off_t announced = -1;
  if (exchange.received == 0 &&
      curl_easy_getinfo(exchange.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced > 0 && static_cast<std::uint64_t>(announced) > exchange.limit) {
    exchange.stop = Exchange::Stop::TooLarge;
    return 0;
  }
  exchange.received += size * count;
  if (exchange.received > exchange.limit) {
    exchange.stop = Exchange::Stop::TooLarge;
    return 0;
  }
  exchange.write_failure = exchange.file->append(std::string_view(data, size * count));
  if (exchange.write_failure) {
    exchange.stop = Exchange::Stop::WriteFailed;
    return 0;
  }
  return size * count;
}

// libcurl also calls this while no data moves, which lets it catch a silent server. The head is
// timed from the start of the request and the body from the end of the head; the body time is a
// total, not a gap between chunks. A non-zero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(user);
  const auto now = Clock::now();
  if (!exchange.head_done) {
    if (now - exchange.started > exchange.head_timeout) {
      exchange.stop = Exchange::Stop::HeadTimeout;
      return 1;
    }
  } else if (now - *exchange.head_done > exchange.body_timeout) {
    exchange.stop = Exchange::Stop::BodyTimeout;
    return 1;
  }
  return 0;
}

// 1500 ms becomes "1.5 s" and 30000 ms becomes "30 s".
std::string seconds_text(std::chrono::milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]" || host == "::1";
}

// Redirects go only to https, or to plain http on this machine.
bool redirect_allowed(const std::string& url) {
  CURLU* parsed = curl_url();
  bool allowed = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    // Both stay null until libcurl fills them, so curl_free can be called whichever step failed. A
    // URL that does not parse leaves allowed false.
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string s = scheme;
      allowed = s == "https" || (s == "http" && is_loopback_host(host));
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return allowed;
}

// The outcome of the GET, mapped onto the steps of the download.
struct Fetched {
  // http_get gives a Write failure exactly one cause, which fetch_model_asset relies on when it
  // takes the front of the list.
  enum class Failure { None, Build, Send, Status, Body, Write } failure = Failure::None;
  std::vector<std::string> cause;
};

// The GET of `url`, its body written to `file` as it arrives, at most `limit` bytes.
Fetched http_get(const std::string& url, const DownloadOptions& options, PartialFile& file,
                 std::uint64_t limit) {
  Fetched result;
  init_curl_once();
  CurlHandle handle;
  if (handle.curl == nullptr) {
    result.failure = Fetched::Failure::Build;
    result.cause = {"curl_easy_init failed"};
    return result;
  }
  CURL* curl = handle.curl;
  char error_buffer[CURL_ERROR_SIZE];
  std::string current = url;
  // One pass is one request. The fresh Exchange gives a hop its own clock and byte count, so a
  // chain of redirects can take longer than a single head_timeout.
  for (int redirects = 0;; ++redirects) {
    Exchange exchange;
    exchange.head_timeout = options.head_timeout;
    exchange.body_timeout = options.body_timeout;
    exchange.curl = curl;
    exchange.file = &file;
    exchange.limit = limit;
    if (auto failure = file.restart()) {  // a redirect's body is not the file
      result.failure = Fetched::Failure::Write;
      result.cause = {std::move(failure->cause)};
      return result;
    }
    error_buffer[0] = '\0';
    // The reset drops the options, including the pointers to the previous pass's Exchange, but
    // keeps live connections for reuse. That is why the options are set again on each pass.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kModelDownloadUserAgent);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, by our rules
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");  // this machine is never proxied
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.head_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    exchange.started = Clock::now();
    const CURLcode code = curl_easy_perform(curl);
    const std::string curl_text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);

    // The order of these checks matters. The callbacks stop a transfer by making libcurl fail, so
    // an error status or a failed disk write can arrive with a failing code too and must be
    // recognised before the general test of code.
    if (!exchange.head_done) {
      result.failure = Fetched::Failure::Send;
      if (exchange.stop == Exchange::Stop::HeadTimeout) {
        result.cause = {"no response head within " + seconds_text(options.head_timeout)};
      } else {
        result.cause = {code == CURLE_OK ? "no response" : curl_text};
      }
      return result;
    }
    if (exchange.status >= 400 && exchange.status <= 599) {
      result.failure = Fetched::Failure::Status;
      result.cause = {"HTTP status " + std::to_string(exchange.status) + " for url (" + current + ")"};
      return result;
    }
    if (exchange.stop == Exchange::Stop::WriteFailed) {
      result.failure = Fetched::Failure::Write;
      result.cause = {std::move(exchange.write_failure->cause)};
      return result;
    }
    if (code != CURLE_OK) {
      result.failure = Fetched::Failure::Body;
      if (exchange.stop == Exchange::Stop::TooLarge) {
        result.cause = {"response body larger than " + std::to_string(limit) + " bytes"};
      } else if (exchange.stop == Exchange::Stop::BodyTimeout) {
        result.cause = {"response body not complete within " + seconds_text(options.body_timeout)};
      } else {
        result.cause = {curl_text};
      }
      return result;
    }
    char* location = nullptr;
    if (exchange.status >= 300 && exchange.status <= 399 &&
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      // Copied at once, because the string belongs to the handle and the next pass resets it.
      const std::string next = location;
      // With max_redirects 2 there are at most three requests: redirects is 0 and 1 for the two
      // that may be followed, and at 2 a further one is refused.
      if (redirects >= options.max_redirects) {
        result.failure = Fetched::Failure::Send;
        result.cause = {"too many redirects (more than " + std::to_string(options.max_redirects) + ")"};
        return result;
      }
      if (!redirect_allowed(next)) {
        result.failure = Fetched::Failure::Send;
        result.cause = {"redirect to " + next + " refused: only https, or http on a loopback host, is followed"};
        return result;
      }
      current = next;
      continue;
    }
    return result;
  }
}

void warn_unverified(const std::string& shown) {
  std::fprintf(stderr, "[ocr] model file %s has no expected SHA-256; using it unverified\n", shown.c_str());
}

}  // namespace

OcrStatus fetch_model_asset(const std::filesystem::path& model_dir, const ModelAsset& asset, bool offline,
                            const DownloadOptions& options) {
  const std::filesystem::path target = model_dir / asset.file_name;
  const std::string shown = path_text(target);
  std::error_code ec;
  const auto status = std::filesystem::status(target, ec);
  // An existing file that fails its hash gives an error and is not downloaded again. Anything
  // short of a confirmed existing file, including a failed status call, goes on below.
  if (!ec && std::filesystem::exists(status)) {
    if (asset.sha256) return verify_model_sha256(target, *asset.sha256);
    warn_unverified(shown);
    return {};
  }
  if (offline) {
    return OcrError::message("missing model asset " + asset.display_name + " at " + shown +
                             "; allow downloads or place the file in the model cache");
  }

  // The body goes to a partial file beside the final name as it arrives
  // (one left by an earlier attempt is overwritten) and reaches the final
  // name only whole and verified: a partial or mismatching download never
  // counts as present later. The partial file is gone on every failure.
  std::filesystem::path partial_path = target;
  // += extends the name itself, so model.onnx becomes model.onnx.part in the same directory; /=
  // would make a child path.
  partial_path += ".part";
  PartialFile partial;
  if (auto failure = PartialFile::open(partial_path, partial)) {
    return OcrError::io_context("failed to create model file " + shown, std::move(failure->cause));
  }
  Fetched fetched = http_get(asset.url, options, partial, asset.size_limit);
  switch (fetched.failure) {
    case Fetched::Failure::Build:
      return OcrError::http_context("failed to build HTTP client", std::move(fetched.cause));
    case Fetched::Failure::Send:
      return OcrError::http_context("failed to download " + asset.display_name + " from " + asset.url,
                                    std::move(fetched.cause));
    case Fetched::Failure::Status:
      return OcrError::http_context("download returned an error for " + asset.url, std::move(fetched.cause));
    case Fetched::Failure::Body:
      return OcrError::http_context("failed to read response body for " + asset.url, std::move(fetched.cause));
    case Fetched::Failure::Write:
      return OcrError::io_context("failed to write model file " + shown, std::move(fetched.cause.front()));
    case Fetched::Failure::None:
      break;
  }

  // The hash is taken over the bytes read back from the partial file. They are loaded whole, so
  // size_limit also bounds the memory used here.
  if (asset.sha256) {
    std::string bytes;
    if (const std::error_code error = read_file_into(partial.path(), bytes)) {
      return OcrError::io_context("failed to write model file " + shown, error);
    }
    if (auto verified = verify_sha256_of(bytes, *asset.sha256, shown); !verified) return verified;
  }
  if (auto failure = partial.commit(target)) {
    return OcrError::io_context("failed to write model file " + shown, std::move(failure->cause));
  }
  // Printed only after the commit, so a failed download gives no such notice.
  if (!asset.sha256) warn_unverified(shown);
  return {};
}

}  // namespace ocr_engine
