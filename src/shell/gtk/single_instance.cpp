#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace pelu::shell::gtk {
namespace {

constexpr std::size_t kMaxPayload = 1 << 20;
constexpr int kIoTimeoutMs = 5000;
constexpr char kTaken = 1, kNotTaken = 0, kConfirmed = 1;
// The pause between two looks while a copy ends or binds its name.
constexpr auto kRetryPause = std::chrono::milliseconds(100);

std::string errno_text(const char* what, int error) {
  return fmt::format("{}: {}", what, std::strerror(error));
}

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

// One byte, or nothing on an end, an error or when `timeout_ms` passes.
std::optional<char> read_byte(int fd, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n != 1) return std::nullopt;
    return byte;
  }
}

struct Address {
  sockaddr_un address{};
  socklen_t length = 0;
};

Address abstract_address(const std::string& name) {
  Address result;
  result.address.sun_family = AF_UNIX;
  const std::size_t size = std::min(name.size(), sizeof result.address.sun_path - 1);
  std::memcpy(result.address.sun_path + 1, name.data(), size);  // sun_path[0] stays 0: the abstract namespace
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  return result;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return std::nullopt;
  return peer.uid;
}

// What a look at one name found.
struct Look {
  enum Kind { Free, Own, Foreign, Full } kind = Free;
  int fd = -1;  // connected, for Own
};

Look look_at(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {};
  const Address address = abstract_address(name);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
    const int error = errno;
    ::close(fd);
    // A full queue: a copy that takes no connection now (stopped, or swamped).
    return {error == EAGAIN ? Look::Full : Look::Free, -1};
  }
  // The listener's user as it was when it started listening.
  const auto uid = peer_uid(fd);
  if (!uid || *uid != ::getuid()) {
    ::close(fd);
    return {Look::Foreign, -1};
  }
  return {Look::Own, fd};
}

enum class Given { Taken, Ending, NoAnswer };

// Hands `payload` over on the connection `fd` to a copy of this user, and
// closes it: Taken once the copy answered 1 and was told that this start
// relies on it.
Given hand_over(int fd, const std::string& payload, std::chrono::milliseconds answer_wait) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  set_timeouts(fd, kIoTimeoutMs);
  Given given = Given::NoAnswer;
  if (write_all(fd, payload.data(), payload.size()) && write_all(fd, "", 1)) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, static_cast<int>(answer_wait.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
      const auto answer = read_byte(fd, 0);
      if (answer == kTaken) {
        given = write_all(fd, &kConfirmed, 1) ? Given::Taken : Given::Ending;
      } else {
        given = Given::Ending;  // 0, or the connection ended: the copy is ending or gave way
      }
    }
  }
  // On no answer the connection ends unconfirmed: the copy drops the payload.
  ::close(fd);
  return given;
}

std::string hex_digest(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) size = 0;
  std::string hex;
  for (unsigned int i = 0; i < size && i < 16; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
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
    std::string piece(
        payload.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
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

std::optional<std::filesystem::path> instance_settings_folder(
    const std::optional<std::filesystem::path>& settings_folder, const std::string& identifier) {
  if (settings_folder && !settings_folder->empty()) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(*settings_folder, error);
    if (error) return std::nullopt;
    return absolute.lexically_normal();
  }
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir != '/') {
    return std::nullopt;
  }
  return (std::filesystem::path(found->pw_dir) / ".config" / identifier).lexically_normal();
}

std::string instance_name(const std::string& identifier, uid_t uid,
                          const std::filesystem::path& settings_folder, int attempt) {
  std::string name = fmt::format("{}-sim-{}-{}", identifier, uid, hex_digest(settings_folder.native()));
  if (attempt > 0) name += fmt::format("-{}", attempt);
  return name;
}

InstanceClaim claim_instance(const std::string& identifier, const std::filesystem::path& settings_folder,
                             const std::string& payload, HandoverHandler on_handover, ClaimWaits waits) {
  std::vector<std::string> names;
  for (int i = 0; i < kInstanceNameCount; ++i)
    names.push_back(instance_name(identifier, ::getuid(), settings_folder, i));
  auto result = [](ClaimOutcome outcome, std::string detail = {}) {
    InstanceClaim claim;
    claim.outcome = outcome;
    claim.detail = std::move(detail);
    return claim;
  };
  const auto deadline = std::chrono::steady_clock::now() + waits.claim;
  for (bool told_waiting = false;; ::usleep(std::chrono::microseconds(kRetryPause).count())) {
    // 1. A copy of this user on any of the names takes the payload.
    int free_name = -1;
    bool ending = false, full = false;
    for (int i = 0; i < kInstanceNameCount && !ending; ++i) {
      Look look = look_at(names[i]);
      if (look.kind == Look::Own) {
        switch (hand_over(look.fd, payload, waits.answer)) {
          case Given::Taken:
            return result(ClaimOutcome::HandedOver);
          case Given::NoAnswer:
            return result(ClaimOutcome::NoAnswer,
                          fmt::format("the running copy did not answer within {:g} s",
                                      std::chrono::duration<double>(waits.answer).count()));
          case Given::Ending:
            ending = true;
            break;
        }
      } else if (look.kind == Look::Full) {
        full = true;
      } else if (look.kind == Look::Free && free_name < 0) {
        free_name = i;
      }
    }
    if (!ending && !full) {
      if (free_name < 0) {
        // Other users hold every name: they must not keep the program from running.
        return result(ClaimOutcome::First,
                      "other users hold every instance name; running without the one-copy check");
      }
      // 2. Bind the first free name; another start may be quicker.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return result(ClaimOutcome::Unavailable, errno_text("socket", errno));
      const Address address = abstract_address(names[free_name]);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE) return result(ClaimOutcome::Unavailable, errno_text("bind", error));
        continue;
      }
      if (::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        return result(ClaimOutcome::Unavailable, errno_text("listen", error));
      }
      // 3. A copy of this user that bound another name meanwhile: give way
      // to it and look again.
      bool other = false;
      for (int i = 0; i < kInstanceNameCount && !other; ++i) {
        if (i == free_name) continue;
        Look look = look_at(names[i]);
        if (look.fd >= 0) ::close(look.fd);
        other = look.kind == Look::Own;
      }
      if (other) {
        ::close(fd);
        continue;
      }
      auto listener = InstanceListener::start(fd, std::move(on_handover));
      if (!listener.ok()) return result(ClaimOutcome::Unavailable, listener.take_error());
      InstanceClaim claim = result(ClaimOutcome::First);
      claim.listener = std::move(listener).value();
      return claim;
    }
    // The running copy is ending (or takes no connection now): wait for it.
    if (std::chrono::steady_clock::now() >= deadline) {
      return full ? result(ClaimOutcome::NoAnswer, "the running copy takes no connection")
                  : result(ClaimOutcome::StillEnding,
                           fmt::format("the running copy did not end within {:g} s",
                                       std::chrono::duration<double>(waits.claim).count()));
    }
    if (!told_waiting)
      std::fprintf(stderr, "[single-instance] the running copy takes no hand-over; waiting for it\n");
    told_waiting = true;
  }
}

std::string claim_failure_text(const InstanceClaim& claim, const std::string& product_name) {
  const std::string& name = product_name.empty() ? std::string("The program") : product_name;
  switch (claim.outcome) {
    case ClaimOutcome::NoAnswer:
      return fmt::format(
          "{0} is already running, but it does not respond. Wait a moment and start {0} again. If it still "
          "does "
          "not respond, end the running {0} (for example in the system monitor) and start it again.",
          name);
    case ClaimOutcome::StillEnding:
      return fmt::format("{0} is still closing. Start {0} again once it has closed.", name);
    case ClaimOutcome::Unavailable:
      return fmt::format("{0} could not check whether it is already running ({1}), so it did not start.",
                         name, claim.detail);
    case ClaimOutcome::First:
    case ClaimOutcome::HandedOver:
      break;
  }
  return {};
}

Result<std::unique_ptr<InstanceListener>> InstanceListener::start(int listen_fd,
                                                                  HandoverHandler on_handover) {
  std::unique_ptr<InstanceListener> listener(new InstanceListener());
  listener->listen_fd_ = listen_fd;
  listener->on_handover_ = std::move(on_handover);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Err{errno_text("pipe", errno)};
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
    if (fds[1].revents) break;  // the listener goes
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve_one(fd);
    ::close(fd);
  }
}

void InstanceListener::serve_one(int fd) {
  const auto uid = peer_uid(fd);
  if (!uid || *uid != ::getuid()) {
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
  // The later start exits only on 1; on 0 it waits to take this copy's place.
  if (stopping_) {
    write_all(fd, &kNotTaken, 1);
    return;
  }
  if (!write_all(fd, &kTaken, 1) || read_byte(fd, kIoTimeoutMs) != kConfirmed) {
    std::fprintf(stderr, "[single-instance] hand-over dropped: the later start no longer waited for it\n");
    return;
  }
  try {
    if (on_handover_) on_handover_(parse_handover(payload));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[single-instance] hand-over handler failed: %s\n", e.what());
  }
}

void InstanceListener::stop_taking() {
  stopping_ = true;
}

InstanceListener::~InstanceListener() {
  if (thread_.joinable()) {
    if (wake_write_ >= 0) (void)!::write(wake_write_, "x", 1);
    thread_.join();
  }
  // The name is free once the socket is closed.
  for (int fd : {listen_fd_, wake_read_, wake_write_}) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace pelu::shell::gtk
