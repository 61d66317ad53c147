#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace pelu::shell::gtk {
namespace {

constexpr std::size_t kMaxPayload = 1 << 20;
constexpr int kIoTimeoutMs = 5000;
// A later start's wait for the answer: the running instance answers once its
// event loop took the hand-over, which takes a while during its start-up.
constexpr int kAnswerTimeoutMs = 15000;
constexpr char kTaken = 1, kNotTaken = 0;

std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

void set_timeouts(int fd, int receive_ms) {
  timeval receive{receive_ms / 1000, (receive_ms % 1000) * 1000};
  timeval send{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";

// The socket's address, reached through the folder open at `folder_fd`: the
// folder's own path may be longer than an address holds.
sockaddr_un socket_address(int folder_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder_fd, kSocketName);
  return address;
}

// One try at handing the payload over: true once the running instance
// answered that it took it. Nobody listening (the instance starts up or
// ends), no answer and "not taken" are all false.
bool hand_over_once(const sockaddr_un& address, const std::string& payload) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  set_timeouts(fd, kAnswerTimeoutMs);
  char answer = kNotTaken;
  ssize_t n = -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_un)) == 0 &&
      write_all(fd, payload.data(), payload.size()) && write_all(fd, "", 1)) {
    do {
      n = ::recv(fd, &answer, 1, 0);
    } while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  return n == 1 && answer == kTaken;
}

}  // namespace

std::string format_handover(const std::string& cwd, const std::vector<std::string>& args) {
  std::string payload = cwd;
  for (const auto& arg : args) {
    payload += '|';
    payload += arg;
  }
  return payload;
}

Handover parse_handover(std::string_view payload) {
  if (!payload.empty() && payload.back() == '\0') payload.remove_suffix(1);  // as C senders may add
  Handover handover;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t bar = payload.find('|', start);
    std::string piece(payload.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (first) {
      handover.cwd = std::move(piece);
      first = false;
    } else {
      handover.args.push_back(std::move(piece));
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return handover;
}

Result<std::filesystem::path> instance_folder(const std::optional<std::filesystem::path>& settings_folder,
                                              const std::string& identifier) {
  std::filesystem::path folder;
  if (settings_folder && !settings_folder->empty()) {
    folder = *settings_folder;
  } else {
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir != '/') {
      return Err{"the settings folder cannot be resolved"};
    }
    folder = std::filesystem::path(found->pw_dir) / ".config" / identifier;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Err{fmt::format("cannot create {}: {}", folder.string(), error.message())};
  return private_folder(folder, kInstanceFolderName);
}

Result<InstanceClaim> claim_instance(const std::filesystem::path& folder, const std::string& payload,
                                     HandoverHandler on_handover, std::chrono::milliseconds wait) {
  const int folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) {
    const int error = errno;
    return Err{fmt::format("open {}: {}", folder.string(), std::strerror(error))};
  }
  struct stat info {};
  if (::fstat(folder_fd, &info) != 0 || info.st_uid != ::getuid()) {
    ::close(folder_fd);
    return Err{fmt::format("{} belongs to another user", folder.string())};
  }
  const int lock_fd = ::openat(folder_fd, kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    std::string error = errno_text("open lock file");
    ::close(folder_fd);
    return Err{std::move(error)};
  }
  const sockaddr_un address = socket_address(folder_fd);
  auto give_up = [&](std::string error) -> Result<InstanceClaim> {
    ::close(lock_fd);
    ::close(folder_fd);
    return Err{std::move(error)};
  };
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (bool waiting = false;; waiting = true) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      auto listener = InstanceListener::start(lock_fd, folder_fd, std::move(on_handover));
      if (!listener.ok()) return Err{listener.take_error()};
      InstanceClaim claim;
      claim.listener = std::move(listener).value();
      return claim;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return give_up(fmt::format("lock: {}", std::strerror(errno)));
    if (hand_over_once(address, payload)) {
      ::close(lock_fd);
      ::close(folder_fd);
      InstanceClaim claim;
      claim.handed_over = true;
      return claim;
    }
    // The running instance starts up or ends: try again until it takes the
    // hand-over or its lock is free.
    if (std::chrono::steady_clock::now() >= deadline) {
      return give_up(fmt::format("the running instance neither took the hand-over nor ended within {:g} s",
                                 std::chrono::duration<double>(wait).count()));
    }
    if (!waiting)
      std::fprintf(stderr, "[single-instance] the running instance takes no hand-over; waiting for it\n");
    ::usleep(100 * 1000);
  }
}

Result<std::unique_ptr<InstanceListener>> InstanceListener::start(int lock_fd, int folder_fd,
                                                                  HandoverHandler on_handover) {
  std::unique_ptr<InstanceListener> listener(new InstanceListener());
  listener->lock_fd_ = lock_fd;
  listener->folder_fd_ = folder_fd;
  listener->on_handover_ = std::move(on_handover);
  const sockaddr_un address = socket_address(folder_fd);
  ::unlinkat(folder_fd, kSocketName, 0);  // left by a run that ended without cleaning up
  listener->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener->listen_fd_ < 0) return Err{errno_text("socket")};
  if (::bind(listener->listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_un)) != 0) {
    return Err{errno_text("bind")};
  }
  ::fchmodat(folder_fd, kSocketName, 0600, 0);
  if (::listen(listener->listen_fd_, 8) != 0) return Err{errno_text("listen")};
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Err{errno_text("pipe")};
  listener->wake_read_ = pipe_fds[0];
  listener->wake_write_ = pipe_fds[1];
  InstanceListener* raw = listener.get();
  listener->thread_ = std::thread([raw] {
    pthread_setname_np(pthread_self(), "single-instance");
    raw->serve();
  });
  return listener;
}

void InstanceListener::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents || stopping_) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve_one(fd);
    ::close(fd);
  }
  // Starts still waiting in the queue see the connection end and wait for the lock.
  ::close(listen_fd_);
  listen_fd_ = -1;
}

void InstanceListener::serve_one(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
    std::fprintf(stderr, "[single-instance] hand-over from another user refused\n");
    return;
  }
  set_timeouts(fd, kIoTimeoutMs);
  std::string payload;
  bool complete = false;
  char buffer[4096];
  while (payload.size() <= kMaxPayload) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    payload.append(buffer, static_cast<std::size_t>(n));
    if (auto end = payload.find('\0'); end != std::string::npos) {
      payload.resize(end);
      complete = true;
      break;
    }
  }
  if (!complete) {
    std::fprintf(stderr, "[single-instance] incomplete hand-over ignored\n");
    return;
  }
  bool taken = false;
  if (!stopping_) {
    try {
      taken = on_handover_ && on_handover_(parse_handover(payload));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[single-instance] hand-over handler failed: %s\n", e.what());
    }
  }
  // The second start exits only on "taken"; on anything else it waits to
  // take this instance's place.
  const char answer = taken ? kTaken : kNotTaken;
  write_all(fd, &answer, 1);
}

void InstanceListener::stop_taking() {
  if (stopping_.exchange(true)) return;
  ::unlinkat(folder_fd_, kSocketName, 0);
  if (wake_write_ >= 0) (void)!::write(wake_write_, "x", 1);
}

InstanceListener::~InstanceListener() {
  if (thread_.joinable()) {
    stop_taking();
    thread_.join();
  } else if (listen_fd_ >= 0) {
    ::unlinkat(folder_fd_, kSocketName, 0);  // a start that failed after the bind
  }
  for (int fd : {listen_fd_, wake_read_, wake_write_, folder_fd_}) {
    if (fd >= 0) ::close(fd);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace pelu::shell::gtk
