// The one HTTP client of the AI requests, over libcurl: method, headers, body,
// time-out, redirect policy (redirects are not followed; only http and https),
// a bound on the reply body, and failures as text. Requests block the calling worker thread; a client may
// be used from several threads at once and keeps finished transfers for
// reuse, so connections to a host are kept alive. Built by
// `build_ai_http_client`; used by the own-key providers and the hosted proxy.
// A `CancelScope` ends the requests of its thread when its flag is set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/reply_limits.h"
#include "core/result.h"

namespace pelu::ai {

struct HttpHeader {
  std::string name;
  std::string value;
};

// One piece of a reply body as it arrives, with the reply's status and the
// length its head announced (none when it announced none).
struct HttpBodyPiece {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
  std::string_view data;
};

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order
  std::string body;
  // When set, the body goes here piece by piece instead of into
  // `HttpReply::body` (downloads with progress). Returning false ends the
  // transfer; the reply then carries a `body_error`. Runs on the sending thread.
  std::function<bool(const HttpBodyPiece&)> on_body = {};
};

// A reply whose head arrived. When reading the body failed afterwards (an
// error, the time-out, or a body larger than the client's `body_limit`),
// `body_error` describes it and `body` holds what came (nothing past the limit).
struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> body_error;
  std::optional<std::uint64_t> content_length = std::nullopt;  // as the head announced it
};

struct HttpClientOptions {
  // Total time per request, from the start of the connection until the body
  // has been read whole; none means no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Keep finished transfers (and so their connections) for later requests.
  bool reuse_connections = true;
  // Ends a transfer that received nothing for this long (long downloads that
  // have no total time-out); none means no such limit.
  std::optional<std::chrono::seconds> stall_timeout = std::nullopt;
  // The most body bytes read of one reply, whether collected or handed to
  // `on_body`; a reply announcing or sending more is stopped at once and gets
  // the `body_error` "error reading response body: response body larger than
  // {limit} bytes". The roads' limits are in reply_limits.h.
  std::uint64_t body_limit = kAiReplyLimit;
};

// While a scope lives, every request sent on its thread watches `flag`: once
// it is set, a request that waits for its reply or reads it stops within
// about a second, and one not yet sent is not sent; either fails with the
// send error "request cancelled". The innermost scope of a thread counts.
class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<const std::atomic<bool>> flag);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::shared_ptr<const std::atomic<bool>> outer_;
};

// True when the flag of the calling thread's innermost scope is set.
bool cancelled_on_this_thread();

// The time-out of every AI request.
inline constexpr std::chrono::milliseconds kAiRequestTimeout{45'000};

class HttpClient {
 public:
  // Fails when the transfer machinery cannot be set up.
  static Result<std::shared_ptr<HttpClient>> create(const HttpClientOptions& options);

  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole reply. The error is the client's
  // description of a failure before the reply head arrived; it begins with
  // "error sending request for url (" and names the URL without its query.
  Result<HttpReply> send(const HttpRequest& request) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  void* take_handle() const;
  void give_back(void* handle) const;

  HttpClientOptions options_;
  mutable std::mutex idle_mutex_;
  mutable std::vector<void*> idle_handles_;
};

// The options of the AI client (45 s time-out, kept connections, replies up to
// kAiReplyLimit) and of the client used when that one cannot be built (the
// same, but nothing kept).
HttpClientOptions ai_http_client_options();
HttpClientOptions ai_fallback_http_client_options();

// A new client for one AI provider object: `ai_http_client_options`, or the
// fallback options when that client cannot be built.
std::shared_ptr<HttpClient> build_ai_http_client();

// "502 Bad Gateway": the code, a blank and the standard reason phrase, or
// "<unknown status code>" for a code without one.
std::string status_text(std::uint16_t status);

// The URL as error texts may show it: everything from the first "?" or "#" on
// is left out, so no query (and no key in it) is ever shown.
std::string url_without_query(std::string_view url);

// Scheme (lower case) and host of an absolute URL, as the client reads it; none
// when the text is not an absolute URL the client accepts.
struct UrlOrigin {
  std::string scheme;
  std::string host;  // IPv6 addresses in brackets
};
std::optional<UrlOrigin> parse_url_origin(std::string_view url);

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~).
std::string percent_encode(std::string_view text);

}  // namespace pelu::ai
