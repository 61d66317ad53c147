#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/random_token.h"

namespace pelu::shell::gtk {
namespace {

constexpr std::size_t kMaxPayload = 1 << 20;
constexpr int kIoTimeoutMs = 5000;
// How long the running copy gives one peer for its payload, and then for its
// confirmation.
constexpr auto kPeerDeadline = std::chrono::milliseconds(kIoTimeoutMs);
constexpr char kTaken = 1, kNotTaken = 0, kConfirmed = 1;
// The pause between two looks while a copy ends.
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// How many looks a start gives a copy of this user that it finds on no name
// before it takes it for one in another namespace (a copy listens before it
// locks, and closes its name only as it ends).
constexpr int kUnseenLooks = 10;
// The flag /proc/net/unix shows for a listening socket (__SO_ACCEPTCON).
constexpr unsigned long kListening = 0x10000;

using Clock = std::chrono::steady_clock;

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
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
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

std::optional<ucred> peer_credentials(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return std::nullopt;
  return peer;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

template <typename Number>
std::optional<Number> number_of(std::string_view text, int base = 10) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <typename Each>
void for_each_line(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    each(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The listening socket a copy serves hand-overs on, under a name of
// `prefix` no other process can guess ahead.
Result<std::pair<int, std::string>> listen_on_fresh_name(const std::string& prefix) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Err{errno_text("socket", errno)};
    std::string name = prefix + random_token();
    const Address address = abstract_address(name);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EADDRINUSE) continue;
      return Err{errno_text("bind", error)};
    }
    if (::listen(fd, SOMAXCONN) != 0) {
      const int error = errno;
      ::close(fd);
      return Err{errno_text("listen", error)};
    }
    return std::pair{fd, std::move(name)};
  }
  return Err{std::string("bind: every name tried is taken")};
}

// The folders whose locks stand for the settings folder: the folder holding
// it, so that a settings folder removed or replaced while a copy runs is still
// the one it runs on, and the settings folder itself, so that one reached
// through another parent is too. The settings folder is made when missing,
// as the settings store would make it; a folder that cannot be had is left out.
std::vector<std::filesystem::path> lock_folders(const std::filesystem::path& settings_folder) {
  std::error_code ignored;
  std::filesystem::create_directories(settings_folder.parent_path(), ignored);
  // Refused on a read-only or full parent: the lock on the parent decides then.
  (void)::mkdir(settings_folder.c_str(), 0700);
  std::vector<std::filesystem::path> folders;
  if (settings_folder.has_parent_path() && settings_folder.parent_path() != settings_folder)
    folders.push_back(settings_folder.parent_path());
  folders.push_back(settings_folder);
  return folders;
}

// A descriptor of `folder` to hold its lock on; the settings folder is made
// this user's alone on the way, so that no other user opens it from then on.
int open_folder(const std::filesystem::path& folder, bool is_settings_folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (is_settings_folder && ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    (void)::fchmod(fd, info.st_mode & 07700);  // refused on read-only and FUSE folders: they stay as they are
  }
  return fd;
}

// Who holds the lock on a folder this start could not lock.
struct Holder {
  enum Kind {
    Gone,       // no holder seen (it ended meanwhile): look again
    Own,        // a copy of this user in this network namespace; `names` it listens on
    Foreign,    // a process of another user
    Elsewhere,  // a process of this user in another network namespace, or one this start cannot see
  } kind = Gone;
  pid_t pid = 0;
  std::vector<std::string> names;
  bool same_net_known = false;  // for Own: it is known to be in this network namespace
};

std::string link_of(const std::string& path) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(path, error);
  return error ? std::string() : target.string();
}

Holder holder_of(int folder_fd, const std::string& prefix) {
  struct stat folder {};
  if (::fstat(folder_fd, &folder) != 0) return {};
  for (pid_t pid : flock_holders(read_text("/proc/locks"), static_cast<unsigned long>(folder.st_ino))) {
    if (pid <= 0) return {Holder::Elsewhere, 0, {}};  // in a pid namespace this start cannot see
    const std::string proc = fmt::format("/proc/{}", pid);
    struct stat process {};
    if (::stat(proc.c_str(), &process) != 0) {
      // Hidden from this user (/proc mounted with hidepid), or ended.
      if (::kill(pid, 0) != 0 && errno == EPERM) return {Holder::Foreign, pid, {}};
      continue;
    }
    if (process.st_uid != ::geteuid()) return {Holder::Foreign, pid, {}};
    // The holder has this very folder open (an inode of the same number on
    // another file system is not it), and these sockets.
    std::vector<unsigned long> sockets;
    std::error_code error;
    std::filesystem::directory_iterator it(proc + "/fd", error), end;
    // From a user namespace the links of a process outside it cannot be
    // read: the lock table decides then, and any name of this user's copies
    // may be its, as the connection's credentials tell.
    bool blind = static_cast<bool>(error), holds = false;
    for (; !error && it != end; it.increment(error)) {
      const std::string link = link_of(it->path().string());
      if (link.empty()) blind = true;
      if (link.starts_with("socket:[")) {
        if (auto inode = number_of<unsigned long>(std::string_view(link).substr(8, link.size() - 9)))
          sockets.push_back(*inode);
        continue;
      }
      struct stat entry {};
      if (::stat(it->path().c_str(), &entry) == 0 && entry.st_dev == folder.st_dev && entry.st_ino == folder.st_ino)
        holds = true;
    }
    if (!holds && !blind) continue;
    const std::string own_net = link_of("/proc/self/ns/net"), its_net = link_of(proc + "/ns/net");
    if (!own_net.empty() && !its_net.empty() && its_net != own_net) return {Holder::Elsewhere, pid, {}};
    Holder holder{Holder::Own, pid, {}};
    holder.same_net_known = !its_net.empty();
    if (blind) sockets.clear();
    for (auto& name : listening_names(read_text("/proc/net/unix"), sockets)) {
      if (name.starts_with(prefix)) holder.names.push_back(std::move(name));
    }
    return holder;
  }
  return {};
}

// A connection to the copy `holder` on one of its names (but `own_name`),
// checked to be that process of this user; -1 when none takes it, `full` set
// when one takes no connection now (stopped, or swamped).
int connect_to(const Holder& holder, const std::string& own_name, bool& full) {
  for (const auto& name : holder.names) {
    if (name == own_name) continue;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const Address address = abstract_address(name);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
      full = full || errno == EAGAIN;
      ::close(fd);
      continue;
    }
    const auto peer = peer_credentials(fd);
    if (peer && peer->uid == ::geteuid() && peer->pid == holder.pid) return fd;
    ::close(fd);
  }
  return -1;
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

void close_all(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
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


std::string instance_name_prefix(const std::string& identifier, uid_t uid) {
  return fmt::format("{}-sim-{}-", identifier, uid);
}

std::vector<pid_t> flock_holders(std::string_view proc_locks, unsigned long inode) {
  // "1: FLOCK  ADVISORY  WRITE 4242 00:2a:1234 0 EOF"; a waiter has "->" after the number.
  std::vector<pid_t> holders;
  for_each_line(proc_locks, [&](std::string_view line) {
    const auto words = words_of(line);
    if (words.size() < 6 || words[1] != "FLOCK") return;
    const std::string_view device = words[5];
    const std::size_t colon = device.rfind(':');
    if (colon == std::string_view::npos || number_of<unsigned long>(device.substr(colon + 1)) != inode) return;
    if (auto pid = number_of<pid_t>(words[4])) holders.push_back(*pid);
  });
  return holders;
}

std::vector<std::string> listening_names(std::string_view proc_net_unix, const std::vector<unsigned long>& inodes) {
  // "0000000000000000: 00000002 00000000 00010000 0001 01 23456 @name"
  std::vector<std::string> names;
  for_each_line(proc_net_unix, [&](std::string_view line) {
    const auto words = words_of(line);
    if (words.size() < 8 || !words[7].starts_with('@')) return;
    const auto flags = number_of<unsigned long>(words[3], 16);
    const auto inode = number_of<unsigned long>(words[6]);
    if (!flags || !(*flags & kListening) || !inode) return;
    if (!inodes.empty() && std::find(inodes.begin(), inodes.end(), *inode) == inodes.end()) return;
    names.emplace_back(words[7].substr(1));
  });
  return names;
}

InstanceClaim claim_instance(const std::string& identifier, const std::filesystem::path& settings_folder,
                             const std::string& payload, HandoverHandler on_handover, ClaimWaits waits) {
  auto result = [](ClaimOutcome outcome, std::string detail = {}) {
    InstanceClaim claim;
    claim.outcome = outcome;
    claim.detail = std::move(detail);
    return claim;
  };
  const std::string prefix = instance_name_prefix(identifier, ::geteuid());
  // This copy listens before it takes a lock: a start that finds the lock
  // held finds the name too. Connections wait in the queue until it is
  // settled whether this copy runs.
  auto listening = listen_on_fresh_name(prefix);
  if (!listening.ok()) return result(ClaimOutcome::Unavailable, listening.take_error());
  auto [listen_fd, name] = std::move(listening).value();
  const auto folders = lock_folders(settings_folder);
  const auto deadline = Clock::now() + waits.claim;
  int unseen_looks = 0;
  for (bool told_waiting = false;; ::usleep(std::chrono::microseconds(kRetryPause).count())) {
    std::vector<int> locks;
    std::vector<std::string> passed_over;
    std::optional<Holder> own;
    bool unsettled = false;  // a lock whose holder ended as this start looked
    for (std::size_t i = 0; i < folders.size() && !own && !unsettled; ++i) {
      const int fd = open_folder(folders[i], i + 1 == folders.size());
      if (fd < 0) {
        passed_over.push_back(fmt::format("{} cannot be opened ({})", folders[i].string(), std::strerror(errno)));
        continue;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        locks.push_back(fd);
        continue;
      }
      const int error = errno;
      if (error != EWOULDBLOCK) {
        passed_over.push_back(fmt::format("{} takes no lock ({})", folders[i].string(), std::strerror(error)));
        ::close(fd);
        continue;
      }
      Holder holder = holder_of(fd, prefix);
      ::close(fd);
      switch (holder.kind) {
        case Holder::Foreign:
          passed_over.push_back(fmt::format("{} is locked by process {} of another user", folders[i].string(), holder.pid));
          break;
        case Holder::Gone:
          unsettled = true;
          break;
        case Holder::Elsewhere:
        case Holder::Own:
          own = std::move(holder);
          break;
      }
    }
    if (own || unsettled) close_all(locks);
    if (own && own->kind == Holder::Elsewhere) {
      ::close(listen_fd);
      return result(ClaimOutcome::Unreachable,
                    own->pid > 0 ? fmt::format("process {} runs on the settings folder in another namespace", own->pid)
                                 : std::string("a process of another pid namespace runs on the settings folder"));
    }
    bool ending = false, full = false;
    if (own) {
      const int fd = connect_to(*own, name, full);
      if (fd >= 0) {
        switch (hand_over(fd, payload, waits.answer)) {
          case Given::Taken:
            ::close(listen_fd);
            return result(ClaimOutcome::HandedOver);
          case Given::NoAnswer:
            ::close(listen_fd);
            return result(ClaimOutcome::NoAnswer,
                          fmt::format("the running copy did not answer within {:g} s",
                                      std::chrono::duration<double>(waits.answer).count()));
          case Given::Ending:
            break;
        }
      }
      // A copy whose namespace is not known, on no name here: another one.
      if (fd < 0 && !full && !own->same_net_known && ++unseen_looks >= kUnseenLooks) {
        ::close(listen_fd);
        return result(ClaimOutcome::Unreachable,
                      fmt::format("process {} runs on the settings folder on no name this start can reach", own->pid));
      }
      ending = true;  // it answered 0, or listens no longer (it ends), or takes no connection now
    }
    ending = ending || unsettled;
    if (!ending) {
      std::string detail;
      for (const auto& why : passed_over) detail += (detail.empty() ? "" : "; ") + why;
      if (locks.empty()) {
        // Other users hold every lock, or the file system takes none: they
        // must not keep the program from running.
        detail = fmt::format("no folder lock could be taken ({}); running without the one-copy check", detail);
      } else if (!detail.empty()) {
        detail = fmt::format("the one-copy check rests on the other folder: {}", detail);
      }
      auto listener = InstanceListener::start(listen_fd, std::move(on_handover), std::move(locks));
      if (!listener.ok()) return result(ClaimOutcome::Unavailable, listener.take_error());
      InstanceClaim claim = result(ClaimOutcome::First, std::move(detail));
      claim.listener = std::move(listener).value();
      return claim;
    }
    // The running copy is ending (or takes no connection now): wait for it.
    if (Clock::now() >= deadline) {
      ::close(listen_fd);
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
    case ClaimOutcome::Unreachable:
      return fmt::format(
          "{0} is already running with the same settings, started in a sandbox or another namespace that "
          "this start cannot reach. Use the running {0}, or end it and start {0} again.",
          name);
    case ClaimOutcome::Unavailable:
      return fmt::format("{0} could not check whether it is already running ({1}), so it did not start.",
                         name, claim.detail);
    case ClaimOutcome::First:
    case ClaimOutcome::HandedOver:
      break;
  }
  return {};
}

bool takes_refusal_window() {
  // Held until this process ends.
  static const bool taken = [] {
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    // Another user may hold it too: only a window of this user's counts.
    const bool own = holder_of(fd, std::string(1, '\0')).kind == Holder::Own;
    ::close(fd);
    return !own;
  }();
  return taken;
}

struct InstanceListener::Peer {
  int fd = -1;
  std::string payload;
  bool confirming = false;  // answered 1; waits for the later start's confirmation
  Clock::time_point deadline;
};

Result<std::unique_ptr<InstanceListener>> InstanceListener::start(int listen_fd, HandoverHandler on_handover,
                                                                  std::vector<int> lock_fds) {
  std::unique_ptr<InstanceListener> listener(new InstanceListener());
  listener->listen_fd_ = listen_fd;
  listener->lock_fds_ = std::move(lock_fds);
  listener->on_handover_ = std::move(on_handover);
  ::fcntl(listen_fd, F_SETFL, ::fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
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
  std::vector<Peer> peers;
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign({{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}});
    auto next = Clock::time_point::max();
    for (const auto& peer : peers) {
      fds.push_back({peer.fd, POLLIN, 0});
      next = std::min(next, peer.deadline);
    }
    int timeout = -1;
    if (!peers.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, kIoTimeoutMs));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;  // the listener goes
    // Each peer as far as its bytes go, and the ones past their deadline.
    const auto now = Clock::now();
    std::vector<Peer> going_on;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      bool goes_on = true;
      if (fds[i + 2].revents) {
        goes_on = advance(peer);
      } else if (now >= peer.deadline) {
        std::fprintf(stderr, peer.confirming
                                 ? "[single-instance] hand-over dropped: the later start no longer waited for it\n"
                                 : "[single-instance] incomplete hand-over ignored: the later start sent too slowly\n");
        goes_on = false;
      }
      if (goes_on) {
        going_on.push_back(std::move(peer));
      } else {
        ::close(peer.fd);
      }
    }
    peers = std::move(going_on);
    if (fds[0].revents & POLLIN) accept_peers(peers);
  }
  for (const auto& peer : peers) ::close(peer.fd);
}

void InstanceListener::accept_peers(std::vector<Peer>& peers) {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none waits (EAGAIN), or no descriptor left now
    }
    const auto peer = peer_credentials(fd);
    if (!peer || peer->uid != ::geteuid()) {
      // Closed at once, so that another user cannot fill the queue either.
      if (!told_foreign_) std::fprintf(stderr, "[single-instance] hand-over from another user refused\n");
      told_foreign_ = true;
      ::close(fd);
      continue;
    }
    peers.push_back({fd, {}, false, Clock::now() + kPeerDeadline});
  }
}

bool InstanceListener::advance(Peer& peer) {
  char buffer[4096];
  if (peer.confirming) {
    const ssize_t n = ::recv(peer.fd, buffer, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n != 1 || buffer[0] != kConfirmed) {
      std::fprintf(stderr, "[single-instance] hand-over dropped: the later start no longer waited for it\n");
      return false;
    }
    try {
      if (on_handover_) on_handover_(parse_handover(peer.payload));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[single-instance] hand-over handler failed: %s\n", e.what());
    }
    return false;
  }
  const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    std::fprintf(stderr, "[single-instance] incomplete hand-over ignored\n");
    return false;
  }
  peer.payload.append(buffer, static_cast<std::size_t>(n));
  const std::size_t end = peer.payload.find('\0');
  if (end == std::string::npos) {
    if (peer.payload.size() <= kMaxPayload) return true;
    std::fprintf(stderr, "[single-instance] incomplete hand-over ignored: it is too long\n");
    return false;
  }
  peer.payload.resize(end);
  // The later start exits only on 1; on 0 it waits to take this copy's place.
  if (stopping_) {
    (void)write_all(peer.fd, &kNotTaken, 1);
    return false;
  }
  if (!write_all(peer.fd, &kTaken, 1)) {
    std::fprintf(stderr, "[single-instance] hand-over dropped: the later start no longer waited for it\n");
    return false;
  }
  peer.confirming = true;
  peer.deadline = Clock::now() + kPeerDeadline;
  return true;
}

void InstanceListener::stop_taking() {
  stopping_ = true;
}

InstanceListener::~InstanceListener() {
  if (thread_.joinable()) {
    if (wake_write_ >= 0) (void)!::write(wake_write_, "x", 1);
    thread_.join();
  }
  // The name is free once the socket is closed, and the folders once their
  // descriptors are: a later start that meets the locks still held while
  // the name is gone waits for this copy to end.
  for (int fd : {listen_fd_, wake_read_, wake_write_}) {
    if (fd >= 0) ::close(fd);
  }
  close_all(lock_fds_);
}

}  // namespace pelu::shell::gtk
