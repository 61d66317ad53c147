// An HTTP server on 127.0.0.1 whose replies are as large as a test asks, for
// the bounds on outside replies: every body is `prefix` followed by blanks.
//   <any>/endless<any>      streams at full speed without end and without a
//                           length, until the client goes
//   <any>/sized/<n><any>    n bytes with their length announced
//   <any>/unsized/<n><any>  n bytes, chunked, with no length
// GET and POST alike, status 200. Also the resident memory of this process,
// for tests that bound what such a reply may cost.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pelu::test {

class FloodServer {
 public:
  explicit FloodServer(std::string prefix = "") : prefix_(std::move(prefix)), blanks_(64 * 1024, ' ') {
    const auto endless = [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/json",
                                            [this](std::size_t offset, httplib::DataSink& sink) {
                                              if (stopping_) return false;
                                              if (offset == 0 && !prefix_.empty())
                                                return sink.write(prefix_.data(), prefix_.size());
                                              return sink.write(blanks_.data(), blanks_.size());
                                            });
    };
    const auto sized = [this](const httplib::Request& request, httplib::Response& response) {
      const std::uint64_t size = std::stoull(request.matches[1].str());
      response.set_content_provider(
          static_cast<std::size_t>(size), "application/json",
          [this, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return !stopping_ && write_piece(sink, offset, std::min<std::uint64_t>(length, size - offset));
          });
    };
    const auto unsized = [this](const httplib::Request& request, httplib::Response& response) {
      const std::uint64_t size = std::stoull(request.matches[1].str());
      response.set_chunked_content_provider(
          "application/json", [this, size](std::size_t offset, httplib::DataSink& sink) {
            if (stopping_) return false;
            if (offset >= size) {
              sink.done();
              return true;
            }
            return write_piece(sink, offset, std::min<std::uint64_t>(blanks_.size(), size - offset));
          });
    };
    const std::pair<const char*, httplib::Server::Handler> roads[] = {
        {R"(.*/endless.*)", endless}, {R"(.*/sized/(\d+).*)", sized}, {R"(.*/unsized/(\d+).*)", unsized}};
    for (const auto& [pattern, handler] : roads) {
      server_.Get(pattern, handler);
      server_.Post(pattern, handler);
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FloodServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  FloodServer(const FloodServer&) = delete;
  FloodServer& operator=(const FloodServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The paths of replies that go beyond `limit`: endless, and one byte over
  // it with and without a length.
  static std::vector<std::string> over(std::uint64_t limit) {
    return {"/endless", "/sized/" + std::to_string(limit + 1), "/unsized/" + std::to_string(limit + 1)};
  }
  // The paths of replies of just `limit` bytes, with and without a length.
  static std::vector<std::string> at(std::uint64_t limit) {
    return {"/sized/" + std::to_string(limit), "/unsized/" + std::to_string(limit)};
  }

  // The whole body of a reply of `size` bytes.
  std::string body(std::uint64_t size) const {
    std::string text =
        prefix_.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(prefix_.size(), size)));
    text.resize(static_cast<std::size_t>(size), ' ');
    return text;
  }

 private:
  bool write_piece(httplib::DataSink& sink, std::uint64_t offset, std::uint64_t length) {
    std::string piece;
    if (offset < prefix_.size()) piece = prefix_.substr(static_cast<std::size_t>(offset));
    if (piece.size() > length) piece.resize(static_cast<std::size_t>(length));
    piece.resize(static_cast<std::size_t>(length), ' ');
    return sink.write(piece.data(), piece.size());
  }

  std::string prefix_;
  std::string blanks_;
  std::atomic<bool> stopping_{false};
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

inline std::uint64_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;  // in kB
  }
  return 0;
}

// How much the peak resident memory of this process (VmHWM) grew while `run`
// ran: from the memory resident before, where the peak can be reset
// (/proc/self/clear_refs), else from the peak before.
inline std::uint64_t peak_memory_growth(const std::function<void()>& run) {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  const std::uint64_t before = status_bytes(clear ? "VmRSS" : "VmHWM");
  run();
  const std::uint64_t after = status_bytes("VmHWM");
  return after > before ? after - before : 0;
}

}  // namespace pelu::test
