/*
 * Runs an HTTP server on its own thread and lets the test's thread steer it through state shared
 * under one mutex. Each GET or POST is recorded first, then the reply settings are copied and the
 * response is built from the copy with the mutex free. A stalled handler sleeps on a condition
 * variable until the test releases it or its time runs out. Two free functions supply a URL that
 * refuses connections and point proxy variables at a given URL.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace pelu::test {
std::string RecordedRequest::header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? "<absent>" : found->second;
}

LoopbackServer::LoopbackServer(std::size_t handlers) {
  // The factory is called when listening starts, so it has to be set before the thread below runs.
  if (handlers > 0) server_.new_task_queue = [handlers] { return new httplib::ThreadPool(handlers); };
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  server_.set_tcp_nodelay(true);
  server_.Post(R"(.*)", handler);
  server_.Get(R"(.*)", handler);
  // Binding happens here rather than on the thread, so the port is known before base_url() can be
  // called.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: cannot bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Waits about five seconds at most for the accept loop, then carries on without an error.
  for (int i = 0; i < 5000 && !server_.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  // Stalled handlers have to wake first; otherwise the join would wait for them, up to the longest
  // stall.
  release();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::answer(int status, std::string body, std::string content_type,
                            std::vector<std::pair<std::string, std::string>> extra_headers) {
  std::lock_guard lock(mutex_);
  extra_headers_ = std::move(extra_headers);
  mode_ = Mode::Answer;
  status_ = status;
  body_ = std::move(body);
  content_type_ = std::move(content_type);
}

void LoopbackServer::answer_at(const std::string& path, int status, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  path_replies_[path] = PathReply{status, std::move(body), std::move(content_type)};
}

void LoopbackServer::stall(Mode mode, std::chrono::seconds longest) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  longest_stall_ = longest;
  // Clears an earlier release, which would otherwise let the new stall through at once.
  released_ = false;
}

void LoopbackServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

void LoopbackServer::wait_for_release() {
  std::unique_lock lock(mutex_);
  // The predicate covers a release that came before the wait, and the mutex is free during the
  // sleep, so other requests can still be recorded.
  released_cv_.wait_for(lock, longest_stall_, [this] { return released_; });
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

RecordedRequest LoopbackServer::last_request() const {
  std::lock_guard lock(mutex_);
  return requests_.empty() ? RecordedRequest{} : requests_.back();
}

size_t LoopbackServer::request_count() const {
  std::lock_guard lock(mutex_);
  return served_;
}

void LoopbackServer::keep_requests(size_t most) {
  std::lock_guard lock(mutex_);
  // Takes effect at the next request; nothing is trimmed here.
  keep_ = most;
}

void LoopbackServer::handle(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.target = request.target;
  recorded.headers.insert(request.headers.begin(), request.headers.end());
  // A repeated parameter keeps its last value, while repeated headers are all kept.
  for (const auto& [key, value] : request.params) recorded.query[key] = value;
  recorded.body = request.body;

  Mode mode;
  int status;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
    ++served_;
    // With keep_ at 2 and three requests stored, the oldest one is erased; 0 empties the list.
    if (requests_.size() > keep_) requests_.erase(requests_.begin(), requests_.end() - static_cast<std::ptrdiff_t>(keep_));
    mode = mode_;
    status = status_;
    body = body_;
    content_type = content_type_;
    extra_headers = extra_headers_;
    // A reply set for the path wins even over a stall, and drops the extra headers.
    if (auto found = path_replies_.find(request.path); found != path_replies_.end()) {
      mode = Mode::Answer;
      status = found->second.status;
      body = found->second.body;
      content_type = found->second.content_type;
      extra_headers.clear();
    }
  }
  if (mode == Mode::StallBeforeHead) {
    // Must run without the mutex, which wait_for_release() locks itself.
    wait_for_release();
    response.status = 200;
    response.set_content("{}", "application/json");
    return;
  }
  if (mode == Mode::StallInBody) {
    response.status = 200;
    // The provider runs after this method has returned, so it captures no locals. The 11 bytes it
    // writes leave the JSON incomplete even after the release.
    response.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
      sink.write("{\"choices\":", 11);
      wait_for_release();
      sink.done();
      return true;
    });
    return;
  }
  response.status = status;
  for (const auto& [name, value] : extra_headers) response.set_header(name.c_str(), value);
  response.set_content(body, content_type.c_str());
}

std::string refused_base_url() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // The socket stays bound and never listens for the life of the process, so
  // connections are refused and no other test process can take the port.
  return "http://127.0.0.1:" + std::to_string(port);
}

void route_requests_through(const std::string& proxy_url) {
  // libcurl reads http_proxy in lower case only, so the list has no upper-case twin for it.
  for (const char* name : {"all_proxy", "ALL_PROXY", "http_proxy", "https_proxy", "HTTPS_PROXY"}) {
    ::setenv(name, proxy_url.c_str(), 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
}

}  // namespace pelu::test
