/*
 * Sends HTTP requests through libcurl and turns each outcome into an HttpReply or an error text.
 * HttpClient::send checks URL and headers, takes a handle from a mutex-guarded pool, runs the
 * transfer with callbacks that share one Transfer on its stack, and returns the handle stripped of
 * pointers to that stack. A failure before the reply's head is complete gives an Err, a later one
 * an HttpReply with an error text; cancellation gives an Err at any point. The cancel flag is
 * thread-local, set and restored by CancelScope. The remaining functions format statuses and take
 * apart or encode URLs.
 */
#include "ai/http_client.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace pelu::ai {
namespace {

// Bounds only the handles kept idle; more may be in use at once, and the surplus is closed on
// return.
constexpr size_t kMaxIdleHandles = 8;

// The flag of the calling thread's innermost CancelScope.
thread_local std::shared_ptr<const std::atomic<bool>> current_cancel_flag;

// call_once makes threads that race here wait for one global initialisation. A failure is
// remembered too: later calls return false without trying again.
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Owns the handle, so it must not be copied: both destructors would free it. curl_url may return
// null, which users have to check; the cleanup accepts null.
struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // On failure libcurl returns null and leaves the old list intact. Assigning straight to list
    // would lose it and leak the lines already added. The text is copied, so line may be a
    // temporary.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Refuses blanks, control characters, DEL, non-ASCII bytes and the colon, which would end the
    // name early: "X Id" and "X:Id" both fail.
    if (byte <= 0x20 || byte >= 0x7F || c == ':') return false;
  }
  return true;
}

// Control characters other than the tab would end or split the header line.
bool valid_header_value(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so UTF-8 values are allowed. An empty value passes as well and gets
    // its own form in send.
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// What the transfer sees of the reply while it runs.
struct Transfer {
  std::string body;
  // Counts bytes handed to the sink too, so the limit also holds for streamed replies.
  std::uint64_t received = 0;
  std::uint64_t limit = 0;
  // Tells send that on_body stopped the transfer for its size, which libcurl reports only as a
  // write error.
  bool over_limit = false;
  std::uint16_t status = 0;
  // True once the blank line after a final status has arrived; decides whether a failure becomes
  // an Err or a reply.
  bool head_done = false;
  CURL* handle = nullptr;
  // Null when the body is collected in memory. Otherwise it points into the caller's request,
  // which outlives the transfer.
  const std::function<bool(const HttpBodyPiece&)>* sink = nullptr;
  const std::atomic<bool>* cancel = nullptr;  // the request's cancel flag, if any

  bool cancelled() const { return cancel != nullptr && cancel->load(); }
};

std::optional<std::uint64_t> announced_length(CURL* handle) {
  curl_off_t length = -1;
  // libcurl reports -1 when the reply gives no length, as with chunked bodies.
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const size_t blank = line.find(' ');
    std::uint16_t code = 0;
    if (blank != std::string_view::npos) {
      // Reads at most three digits, so the code fits 16 bits: "HTTP/1.1 404 Not Found" goes 4, 40,
      // 404. A line without a blank leaves 0.
      for (size_t i = blank + 1; i < line.size() && i < blank + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        code = static_cast<std::uint16_t>(code * 10 + (line[i] - '0'));
      }
    }
    transfer->status = code;
    // A new status line starts over, as after an interim reply or a proxy's answer to CONNECT.
    transfer->head_done = false;
  } else if (line == "\r\n" || line == "\n") {
    // An interim 1xx head is followed by the real one.
    if (transfer->status >= 200) transfer->head_done = true;
  }
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

// Called by libcurl at least once a second while a transfer runs; a non-zero
// answer ends it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled() ? 1 : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->cancelled()) return 0;
  // Asked on the first piece only, so a reply that announces too much is refused before anything
  // is stored.
  const std::optional<std::uint64_t> announced =
      transfer->received == 0 ? announced_length(transfer->handle) : std::nullopt;
  transfer->received += size * count;
  // The limit itself is still allowed: with a limit of 100, pieces of 60 and 40 pass, while 60 and
  // 50 make 110 and stop.
  if (transfer->received > transfer->limit || (announced && *announced > transfer->limit)) {
    transfer->over_limit = true;
    transfer->body.clear();
    // clear alone would keep the memory until the transfer is torn down.
    transfer->body.shrink_to_fit();
    return 0;  // a short count ends the transfer
  }
  if (transfer->sink == nullptr) {
    transfer->body.append(data, size * count);
    return size * count;
  }
  try {
    // The piece views libcurl's own buffer, so a sink must copy what it wants to keep after the
    // call.
    const HttpBodyPiece piece{transfer->status, announced_length(transfer->handle), std::string_view(data, size * count)};
    // A sink that answers false ends the transfer, and send then reports an error while reading
    // the body.
    return (*transfer->sink)(piece) ? size * count : 0;
  } catch (...) {
    return 0;  // nothing may unwind through libcurl
  }
}

// The query is dropped because it can carry an API key, as in the Gemini URL.
std::string send_error(std::string_view url, std::string_view reason) {
  return "error sending request for url (" + url_without_query(url) + "): " + std::string(reason);
}

constexpr std::string_view kCancelled = "request cancelled";

}  // namespace

CancelScope::CancelScope(std::shared_ptr<const std::atomic<bool>> flag)
    : outer_(std::move(current_cancel_flag)) {
  // The outer flag was saved first, so scopes nest. They must end in reverse order on the thread
  // that made them. A null flag makes requests inside the scope uncancellable.
  current_cancel_flag = std::move(flag);
}

CancelScope::~CancelScope() {
  current_cancel_flag = std::move(outer_);
}

bool cancelled_on_this_thread() {
  return current_cancel_flag && current_cancel_flag->load();
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(const HttpClientOptions& options) {
  if (!curl_ready()) return Err{"HTTP client: libcurl could not be initialised"};
  // Proves that a handle can be made before the client is handed out. With reuse on, it then
  // becomes the first idle handle.
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return Err{"HTTP client: no transfer handle"};
  auto client = std::make_shared<HttpClient>(options);
  client->give_back(probe);
  return client;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

HttpClient::~HttpClient() {
  // Covers idle handles only; one in use by send is not in the list, so the client must outlive
  // its running requests.
  for (void* handle : idle_handles_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* HttpClient::take_handle() const {
  {
    std::lock_guard lock(idle_mutex_);
    if (!idle_handles_.empty()) {
      // The handle returned last is taken first, as its connections are the likeliest to be still
      // open.
      void* handle = idle_handles_.back();
      idle_handles_.pop_back();
      curl_easy_reset(static_cast<CURL*>(handle));  // keeps its live connections
      return handle;
    }
  }
  // Needed because a client can be built without create, as the fallback in build_ai_http_client
  // is. The result may be null.
  if (!curl_ready()) return nullptr;
  return curl_easy_init();
}

void HttpClient::give_back(void* handle) const {
  if (handle == nullptr) return;
  // Without reuse the handle is closed after its request, and its connections with it.
  if (options_.reuse_connections) {
    std::lock_guard lock(idle_mutex_);
    if (idle_handles_.size() < kMaxIdleHandles) {
      idle_handles_.push_back(handle);
      return;
    }
  }
  // Runs after the lock is released, so closing connections does not hold up other threads.
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

Result<HttpReply> HttpClient::send(const HttpRequest& request) const {
  UrlHandle url;
  // With no flags set, a URL without a scheme is refused instead of guessed. The parsed URL is
  // lent to the transfer and must live until the handle is cleared below.
  if (url.url == nullptr || curl_url_set(url.url, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
    return Err{send_error(request.url, "builder error: invalid URL")};
  }
  HeaderList headers;
  for (const HttpHeader& header : request.headers) {
    if (!valid_header_name(header.name) || !valid_header_value(header.value)) {
      return Err{send_error(request.url, "builder error: invalid header " + header.name)};
    }
    // "Name;" is libcurl's way of sending a header with an empty value.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!headers.add(line)) return Err{send_error(request.url, "builder error: out of memory")};
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  if (!headers.add("Expect:")) return Err{send_error(request.url, "builder error: out of memory")};

  // The flag is held for the whole transfer, whatever happens to the scope.
  const std::shared_ptr<const std::atomic<bool>> cancel = current_cancel_flag;
  // Checked before a handle is taken, so a request already cancelled opens no connection and has
  // nothing to give back.
  if (cancel && cancel->load()) return Err{send_error(request.url, kCancelled)};
  CURL* handle = static_cast<CURL*>(take_handle());
  if (handle == nullptr) return Err{send_error(request.url, "no transfer handle")};

  // From here on there must be no early return before give_back, or the handle would leak.
  Transfer transfer;
  transfer.handle = handle;
  transfer.limit = options_.body_limit;
  transfer.cancel = cancel.get();
  if (request.on_body) transfer.sink = &request.on_body;
  // Starts empty so that an empty buffer afterwards means libcurl wrote no detail, and the general
  // text for the code is used.
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_CURLU, url.url);
  // The URL parser accepts other schemes as well; this keeps the transfer to these two.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as a 3xx reply, so headers and body are not sent on to another address.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which does not work in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  if (cancel) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // The progress callback runs only with this set to 0. It lets a cancel take effect while no
    // data arrives, when on_body is not called.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  if (options_.timeout)
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout->count()));
  if (options_.stall_timeout) {
    // Ends the transfer when it stays below 1 byte a second for the whole stall time. libcurl
    // reads that time in seconds, so stall_timeout must count in seconds.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout->count()));
  }
  if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // The explicit size lets a body contain zero bytes. libcurl does not copy the data, so
    // request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method != "GET") {
    // Replaces only the method word, so a DELETE without a body goes out like a GET. A body given
    // with GET itself is not sent.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  const auto started = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(handle);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Must be read before give_back, after which another thread may already be using the handle.
  const std::optional<std::uint64_t> content_length = announced_length(handle);
  // The handle must not keep pointers into this frame.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
  give_back(handle);

  // Comes first because libcurl reports a cancelled transfer as a plain abort or write error. A
  // flag raised just as the reply completes discards that reply too.
  if (transfer.cancelled()) return Err{send_error(request.url, kCancelled)};

  // Tested before the result code, which is a write error in this case and would hide the real
  // reason.
  if (transfer.over_limit) {
    return HttpReply{transfer.status, std::string(),
                     "error reading response body: response body larger than " +
                         std::to_string(options_.body_limit) + " bytes",
                     content_length};
  }
  // No reply counts that ended after its time-out, so none is read then.
  if (code == CURLE_OK && options_.timeout && took > *options_.timeout) {
    return HttpReply{transfer.status, std::string(),
                     "error reading response body: Operation timed out after " +
                         std::to_string(took.count()) + " milliseconds",
                     content_length};
  }
  if (code != CURLE_OK) {
    const std::string reason = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    // Without a complete head there is no status to report. After it, the caller gets the status
    // and whatever part of the body arrived.
    if (!transfer.head_done) return Err{send_error(request.url, reason)};
    return HttpReply{transfer.status, std::move(transfer.body), "error reading response body: " + reason,
                     content_length};
  }
  return HttpReply{transfer.status, std::move(transfer.body), std::nullopt, content_length};
}

// These options and the fallback ones differ only in the second value.
HttpClientOptions ai_http_client_options() {
  return HttpClientOptions{kAiRequestTimeout, true};
}

HttpClientOptions ai_fallback_http_client_options() {
  return HttpClientOptions{kAiRequestTimeout, false};
}

std::shared_ptr<HttpClient> build_ai_http_client() {
  auto client = HttpClient::create(ai_http_client_options());
  if (client.ok()) return std::move(client).value();
  // Built without the probe, so the caller gets a client even when create fails; if libcurl is
  // still unusable, send reports it for each request.
  return std::make_shared<HttpClient>(ai_fallback_http_client_options());
}

std::string status_text(std::uint16_t status) {
  struct Reason {
    std::uint16_t code;
    const char* phrase;
  };
  static constexpr Reason kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A listed code gives "404 Not Found", an unlisted one "299 <unknown status code>".
  for (const Reason& reason : kReasons) {
    if (reason.code == status) return std::to_string(status) + " " + reason.phrase;
  }
  return std::to_string(status) + " <unknown status code>";
}

std::string url_without_query(std::string_view url) {
  // With neither mark present the search gives npos and the whole URL is kept; "/a/b?key=x"
  // becomes "/a/b".
  return std::string(url.substr(0, url.find_first_of("?#")));
}

std::optional<UrlOrigin> parse_url_origin(std::string_view url) {
  UrlHandle handle;
  const std::string text(url);
  if (handle.url == nullptr || curl_url_set(handle.url, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  std::optional<UrlOrigin> origin;
  if (curl_url_get(handle.url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(handle.url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    // Copies both strings, which still belong to libcurl and are freed below. The port is not part
    // of the result.
    origin = UrlOrigin{scheme, host};
    for (char& c : origin->scheme) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  // Both are freed on either outcome, since the scheme may have been read when the host was not;
  // curl_free accepts null.
  curl_free(scheme);
  curl_free(host);
  return origin;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    // char may be signed, and shifting a negative value would index outside kHex. "é" is the bytes
    // C3 A9 and becomes "%C3%A9": C3 >> 4 is 12, the digit C, and C3 & 0F is 3.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

}  // namespace pelu::ai
