// An HTTP server on 127.0.0.1 for tests that stand for the AI providers and
// the hosted backend: it records every request and answers with a canned
// reply, or stalls before the head or in the middle of the body until the
// test releases it (or it is destroyed).
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelu::test {

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded path, without the query
  std::string target;  // the request target exactly as sent (path and query)
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::map<std::string, std::string> query;  // decoded query parameters
  std::string body;

  // The header's value, or "<absent>".
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

class LoopbackServer {
 public:
  enum class Mode { Answer, StallBeforeHead, StallInBody };

  // `handlers`: requests served at once (0: the server library's default,
  // at least 8); more than that wait in its queue.
  explicit LoopbackServer(std::size_t handlers = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // Every later request gets this status and body.
  void answer(int status, std::string body, std::string content_type = "application/json",
              std::vector<std::pair<std::string, std::string>> extra_headers = {});
  // Requests for `path` get this reply instead (several files on one server).
  void answer_at(const std::string& path, int status, std::string body,
                 std::string content_type = "application/octet-stream");
  // Later requests get no head (StallBeforeHead) or a head and part of the
  // body (StallInBody) until `release` is called, or `longest` has passed.
  void stall(Mode mode, std::chrono::seconds longest = std::chrono::seconds(20));
  void release();

  std::vector<RecordedRequest> requests() const;
  RecordedRequest last_request() const;
  // Requests served so far (also those no longer kept).
  size_t request_count() const;
  // Keeps only the last `most` requests (long runs that measure memory).
  void keep_requests(size_t most);

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  void wait_for_release();

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::chrono::seconds longest_stall_{20};
  Mode mode_ = Mode::Answer;
  int status_ = 200;
  std::string body_ = "{}";
  std::string content_type_ = "application/json";
  std::vector<std::pair<std::string, std::string>> extra_headers_;
  struct PathReply {
    int status;
    std::string body;
    std::string content_type;
  };
  std::map<std::string, PathReply> path_replies_;
  std::vector<RecordedRequest> requests_;
  size_t served_ = 0;
  size_t keep_ = SIZE_MAX;
};

// An http URL on 127.0.0.1 where nothing listens (connections are refused).
std::string refused_base_url();

// Sends every later request of this process's HTTP clients to the proxy
// `proxy_url` (libcurl's proxy variables), so that with refused_base_url()
// nothing leaves the machine whatever host a request names.
void route_requests_through(const std::string& proxy_url);

}  // namespace pelu::test
