#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/private_folder.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace pelu::shell::gtk {
namespace {

TEST(Handover, PayloadRoundTripAndSplitting) {
  EXPECT_EQ(format_handover("/home/u", {"/usr/bin/pelu", "pelu://x"}), "/home/u|/usr/bin/pelu|pelu://x");
  struct Case {
    std::string payload;
    Handover expected;
  } cases[] = {
      {std::string("/tmp|/p|--minimized\0", 20), {"/tmp", {"/p", "--minimized"}}},
      {"/home/u|/usr/bin/pelu|pelu://x", {"/home/u", {"/usr/bin/pelu", "pelu://x"}}},
      {"/home/u|/usr/bin/pelu", {"/home/u", {"/usr/bin/pelu"}}},
      {"/home/u", {"/home/u", {}}},
      {"", {"", {}}},
      // An argument holding "|" arrives as several.
      {"/|pelu|pelu://a|b", {"/", {"pelu", "pelu://a", "b"}}},
      {"/|pelu||", {"/", {"pelu", "", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_handover(c.payload), c.expected) << c.payload;
}

TEST(PrivateFolder, MadeWithMode0700AndRepaired) {
  testing::TempDir temp;
  auto folder = private_folder(temp.path(), "app");
  ASSERT_TRUE(folder.ok()) << folder.error();
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ::chmod(folder->c_str(), 0755);
  ASSERT_TRUE(private_folder(temp.path(), "app").ok());
  ::stat(folder->c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(PrivateFolder, RefusesFilesAndLinks) {
  testing::TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_FALSE(private_folder(temp.path(), "file").ok());
  std::filesystem::create_directory(temp.path() / "elsewhere");
  std::filesystem::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "link");
  EXPECT_FALSE(private_folder(temp.path(), "link").ok());
}

// A test's own identifier, so that parallel runs and the program never meet.
std::string test_identifier() {
  static std::atomic<int> next{0};
  return "pelu-test-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

struct Received {
  std::mutex mutex;
  std::vector<Handover> handovers;
  HandoverHandler handler() {
    return [this](Handover handover) {
      std::lock_guard lock(mutex);
      handovers.push_back(std::move(handover));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return handovers.size();
  }
};

// A socket listening on `name` that accepts nothing: a copy that is stopped
// (SIGSTOP) or hangs. `backlog` 0 fills its queue with the first waiting
// connection.
int listen_without_accepting(const std::string& name, int backlog = SOMAXCONN) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_to_name(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names a copy of `id` of this user listens on, as /proc/net/unix lists them.
std::vector<std::string> names_of(const std::string& id) {
  std::vector<std::string> names;
  const std::string text = read_file("/proc/net/unix"), prefix = "@" + instance_name_prefix(id, ::geteuid());
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    names.push_back(text.substr(at + 1, text.find('\n', at) - at - 1));
  return names;
}

// What a copy holds, made by hand in this process: the folder locks (the
// folder holding the settings folder, and the settings folder) and a name
// that takes no connection until the test serves it.
struct HeldFolder {
  int listen_fd = -1;
  std::vector<int> locks;
};

HeldFolder hold_folder(const std::string& id, const std::filesystem::path& folder) {
  HeldFolder held;
  std::filesystem::create_directories(folder);
  for (const auto& path : {folder.parent_path(), folder}) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) held.locks.push_back(fd);
  }
  held.listen_fd = listen_without_accepting(instance_name_prefix(id, ::geteuid()) + "held");
  return held;
}

TEST(InstanceLocks, HoldersAndNamesAsTheKernelListsThem) {
  const std::string locks =
      "1: FLOCK  ADVISORY  WRITE 4242 00:2a:1234 0 EOF\n"
      "1: -> FLOCK  ADVISORY  WRITE 4343 00:2a:1234 0 EOF\n"
      "2: POSIX  ADVISORY  WRITE 5151 00:2a:1234 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 6161 fd:01:12345 0 EOF\n"
      "4: OFDLCK ADVISORY  READ  -1 00:2a:1234 0 EOF\n"
      "5: FLOCK  ADVISORY  WRITE 0 00:2b:777 0 EOF";
  struct {
    unsigned long inode;
    std::vector<pid_t> holders;
  } lock_cases[] = {{1234, {4242}}, {12345, {6161}}, {777, {0}}, {123, {}}};
  for (const auto& c : lock_cases) EXPECT_EQ(flock_holders(locks, c.inode), c.holders) << c.inode;

  const std::string unix_sockets =
      "Num       RefCount Protocol Flags    Type St Inode Path\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 23456 @com.morvanta.pelu-sim-1000-ab\n"
      "0000000000000000: 00000003 00000000 00000000 0001 03 23457 @com.morvanta.pelu-sim-1000-ab\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 23458 /run/user/1000/bus\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 23459 @other\n"
      "0000000000000000: 00000002 00000000 00000000 0002 01 23460";
  struct {
    std::vector<unsigned long> inodes;
    std::vector<std::string> names;
  } name_cases[] = {
      {{23456}, {"com.morvanta.pelu-sim-1000-ab"}},
      {{23457, 23458, 23460}, {}},  // connected, a path, no name
      {{23456, 23459}, {"com.morvanta.pelu-sim-1000-ab", "other"}},
      {{}, {"com.morvanta.pelu-sim-1000-ab", "other"}},
  };
  for (const auto& c : name_cases) EXPECT_EQ(listening_names(unix_sockets, c.inodes), c.names);
}

// The settings folder by another path is the same one; another folder is
// another copy; the locks go with the first copy.
TEST(ClaimInstance, SecondClaimHandsOverToTheFirstByAnyPathAndTheLocksGoWithIt) {
  testing::TempDir temp;
  const std::string id = test_identifier();
  const std::filesystem::path folder = temp / "config" / "com.morvanta.pelu";
  Received received;
  auto first = claim_instance(id, folder, "unused", received.handler());
  ASSERT_EQ(first.outcome, ClaimOutcome::First) << first.detail;
  ASSERT_TRUE(first.listener);
  EXPECT_TRUE(first.detail.empty()) << first.detail;
  // No other user may open it to hold its lock.
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);

  std::filesystem::create_directory_symlink(temp / "config", temp / "dotfiles");
  std::filesystem::create_directory_symlink(folder, temp / "link-to-settings");
  const std::filesystem::path by_link[] = {temp / "dotfiles" / "com.morvanta.pelu", temp / "link-to-settings"};
  for (const auto& path : by_link) {
    auto second = claim_instance(id, path, "/work|/usr/bin/pelu|pelu://x", [](Handover) { ADD_FAILURE(); });
    EXPECT_EQ(second.outcome, ClaimOutcome::HandedOver) << path << ": " << second.detail;
    EXPECT_FALSE(second.listener);
  }
  // The later start returns once it confirmed; the first gets it right after.
  ASSERT_TRUE(testing::eventually([&] { return received.count() == 2; }));
  EXPECT_EQ(received.handovers[0], (Handover{"/work", {"/usr/bin/pelu", "pelu://x"}}));

  auto other = claim_instance(id, temp / "elsewhere" / "com.morvanta.pelu", "x", [](Handover) {});
  EXPECT_EQ(other.outcome, ClaimOutcome::First) << other.detail;

  first.listener.reset();
  auto third = claim_instance(id, temp / "dotfiles" / "com.morvanta.pelu", "x", [](Handover) {});
  EXPECT_EQ(third.outcome, ClaimOutcome::First) << third.detail;
  EXPECT_TRUE(third.listener);
  EXPECT_EQ(received.count(), 2u);
}

// A settings folder replaced (a restore from a backup) or removed while the
// copy runs is still its folder.
TEST(ClaimInstance, AReplacedOrRemovedSettingsFolderIsStillTheRunningCopys) {
  testing::TempDir temp;
  const std::string id = test_identifier();
  const std::filesystem::path folder = temp / "config" / "com.morvanta.pelu";
  Received received;
  auto first = claim_instance(id, folder, "unused", received.handler());
  ASSERT_EQ(first.outcome, ClaimOutcome::First) << first.detail;
  std::filesystem::rename(folder, temp / "backup");
  std::filesystem::copy(temp / "backup", folder);
  EXPECT_EQ(claim_instance(id, folder, "/|pelu|replaced", [](Handover) {}).outcome, ClaimOutcome::HandedOver);
  std::filesystem::remove_all(folder);
  EXPECT_EQ(claim_instance(id, folder, "/|pelu|removed", [](Handover) {}).outcome, ClaimOutcome::HandedOver);
  ASSERT_TRUE(testing::eventually([&] { return received.count() == 2; }));
}

// A copy that does not answer (stopped): the later start gives up after its
// answer wait, and when the copy gets to the hand-over at last it drops it,
// since nobody confirmed it; a start after that reaches it as usual.
TEST(ClaimInstance, AStartGivenUpOnAStoppedCopyIsNeverActedOn) {
  testing::TempDir temp;
  const std::string id = test_identifier();
  const std::filesystem::path folder = temp / "config" / "com.morvanta.pelu";
  HeldFolder held = hold_folder(id, folder);
  ASSERT_GE(held.listen_fd, 0);
  ASSERT_EQ(held.locks.size(), 2u);
  ClaimWaits waits;
  waits.answer = std::chrono::milliseconds(300);
  for (int start = 0; start < 3; ++start) {
    auto given_up = claim_instance(id, folder, "/|pelu|pelu://late", [](Handover) {}, waits);
    EXPECT_EQ(given_up.outcome, ClaimOutcome::NoAnswer) << given_up.detail;
    EXPECT_FALSE(claim_failure_text(given_up, "Pelu").empty());
  }
  // The copy resumes.
  Received received;
  auto listener = InstanceListener::start(held.listen_fd, received.handler(), held.locks);
  ASSERT_TRUE(listener.ok()) << listener.error();
  auto later = claim_instance(id, folder, "/|pelu|pelu://now", [](Handover) {});
  EXPECT_EQ(later.outcome, ClaimOutcome::HandedOver) << later.detail;
  ASSERT_TRUE(testing::eventually([&] { return received.count() >= 1; }));
  std::lock_guard lock(received.mutex);
  ASSERT_EQ(received.handovers.size(), 1u);
  EXPECT_EQ(received.handovers[0].args, (std::vector<std::string>{"pelu", "pelu://now"}));
}

// Peers that send nothing, or a byte now and then, hold up no other start:
// each is served on its own, with a deadline of its own.
TEST(ClaimInstance, SilentAndDribblingPeersDelayNoOtherStart) {
  testing::TempDir temp;
  const std::string id = test_identifier();
  const std::filesystem::path folder = temp / "config" / "com.morvanta.pelu";
  Received received;
  auto first = claim_instance(id, folder, "unused", received.handler());
  ASSERT_EQ(first.outcome, ClaimOutcome::First) << first.detail;
  const auto names = names_of(id);
  ASSERT_EQ(names.size(), 1u);
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect_to_name(names[0]));
  const int dribbling = connect_to_name(names[0]);
  ASSERT_GE(dribbling, 0);
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    while (!done) {
      (void)!::send(dribbling, "/", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // Three peers served one after the other, 5 s each, took longer than a
  // start waits for its answer.
  ClaimWaits waits;
  waits.answer = std::chrono::milliseconds(8000);
  for (int start = 0; start < 2; ++start) {
    auto later = claim_instance(id, folder, "/|pelu|pelu://later", [](Handover) {}, waits);
    EXPECT_EQ(later.outcome, ClaimOutcome::HandedOver) << later.detail;
  }
  done = true;
  dribble.join();
  ASSERT_TRUE(testing::eventually([&] { return received.count() == 2; }));
  for (int fd : silent) ::close(fd);
  ::close(dribbling);
}

// A copy that is ending answers 0 and keeps its locks until it is gone: the
// later start waits and then runs, or gives up after its wait.
TEST(ClaimInstance, AStartWaitsForACopyThatIsEndingAndTakesItsPlace) {
  testing::TempDir temp;
  const std::string id = test_identifier();
  const std::filesystem::path folder = temp / "config" / "com.morvanta.pelu";
  std::atomic<int> asked{0};
  auto first = claim_instance(id, folder, "unused", [&](Handover) { ++asked; });
  ASSERT_EQ(first.outcome, ClaimOutcome::First);
  first.listener->stop_taking();

  ClaimWaits short_waits;
  short_waits.claim = std::chrono::milliseconds(300);
  auto given_up = claim_instance(id, folder, "/|pelu", [](Handover) {}, short_waits);
  EXPECT_EQ(given_up.outcome, ClaimOutcome::StillEnding) << given_up.detail;
  EXPECT_EQ(claim_failure_text(given_up, "Pelu"), "Pelu is still closing. Start Pelu again once it has closed.");

  auto later = std::async(std::launch::async, [&] { return claim_instance(id, folder, "/|pelu", [](Handover) {}); });
  EXPECT_EQ(later.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  first.listener.reset();
  ASSERT_EQ(later.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto claim = later.get();
  EXPECT_EQ(claim.outcome, ClaimOutcome::First) << claim.detail;
  EXPECT_TRUE(claim.listener);
  EXPECT_EQ(asked.load(), 0);
}

// Ends the child when it goes: a test that fails early leaves no child waiting.
struct Reaper {
  explicit Reaper(pid_t child) : pid(child) {}
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  pid_t pid;
  ~Reaper() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// A copy in another network namespace holds the folder: a start cannot reach
// it and says so, and never runs beside it.
TEST(ClaimInstance, ACopyInAnotherNetworkNamespaceIsUnreachable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  testing::TempDir temp;
  const std::string id = test_identifier();
  const std::filesystem::path folder = temp / "config" / "com.morvanta.pelu";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(2);
    HeldFolder held = hold_folder(id, folder);
    (void)!::write(ready[1], held.locks.size() == 2 && held.listen_fd >= 0 ? "r" : "f", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  Reaper reaper(child);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'r');
  auto claim = claim_instance(id, folder, "/|pelu", [](Handover) {});
  EXPECT_EQ(claim.outcome, ClaimOutcome::Unreachable) << claim.detail;
  EXPECT_FALSE(claim.listener);
  EXPECT_NE(claim_failure_text(claim, "Pelu").find("another namespace"), std::string::npos);
  ::close(ready[0]);
}

// Another user holds the lock of the folder holding the settings folder and
// listens, with full queues, on names like the copy's: the program still
// runs, later starts find it by the settings folder's lock, the other user's
// listeners get nothing, and its hand-over is refused.
TEST(ClaimInstance, AnotherUsersLocksAndNamesStopNothingAndHearNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TempDir temp;
  std::filesystem::permissions(temp.path(), std::filesystem::perms(0755));
  const std::string id = test_identifier();
  const std::filesystem::path folder = temp / "config" / "com.morvanta.pelu";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(temp / "config", std::filesystem::perms(0755));
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  const std::string prefix = instance_name_prefix(id, ::geteuid());
  int ready[2], go[2], told[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(told), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    const int parent = ::open((temp / "config").c_str(), O_RDONLY | O_DIRECTORY);
    if (parent < 0 || ::flock(parent, LOCK_EX | LOCK_NB) != 0) ::_exit(3);
    std::vector<int> squatted;
    for (int i = 0; i < 16; ++i) {
      const int fd = listen_without_accepting(prefix + std::to_string(i), i % 2 == 0 ? 0 : SOMAXCONN);
      if (fd < 0) ::_exit(4);
      squatted.push_back(fd);
      if (i % 2 == 0) (void)connect_to_name(prefix + std::to_string(i));  // its queue is full now
    }
    (void)!::write(ready[1], "r", 1);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(5);
    // What reached the squatted names: never a byte.
    std::size_t bytes = 0;
    for (int fd : squatted) {
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      for (int connection; (connection = ::accept(fd, nullptr, nullptr)) >= 0; ::close(connection)) {
        char buffer[64];
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) bytes += static_cast<std::size_t>(n);
      }
    }
    // The settings folder is this user's alone now: no lock of it to hold.
    const bool opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY) >= 0;
    // A hand-over to this user's copy: answered with nothing.
    char answer = 'n';
    std::string names_text = read_file("/proc/net/unix");
    for (std::size_t at = names_text.find("@" + prefix); at != std::string::npos;
         at = names_text.find("@" + prefix, at + 1)) {
      const std::string name = names_text.substr(at + 1, names_text.find('\n', at) - at - 1);
      if (name.size() != prefix.size() + 32) continue;  // one of its own
      const int fd = connect_to_name(name);
      if (fd < 0) continue;
      // The copy closes a foreign connection at once: a plain write there
      // would end this process with SIGPIPE before it tells the result.
      (void)!::send(fd, "/|pelu|pelu://foreign", 22, MSG_NOSIGNAL);
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 2000) > 0 && ::recv(fd, &answer, 1, 0) == 1) answer = 'a';
      ::close(fd);
    }
    const char result[3] = {bytes == 0 ? '0' : 'b', answer, opened ? 'o' : 'c'};
    (void)!::write(told[1], result, 3);
    ::_exit(0);
  }
  // Only the child writes "ready" and "told" and reads "go": a child that
  // ends early is then an end of file here.
  for (int fd : {ready[1], told[1], go[0]}) ::close(fd);
  std::optional<Reaper> reaper(std::in_place, child);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  Received received;
  auto first = claim_instance(id, folder, "unused", received.handler());
  ASSERT_EQ(first.outcome, ClaimOutcome::First) << first.detail;
  ASSERT_TRUE(first.listener);
  EXPECT_NE(first.detail.find("another user"), std::string::npos) << first.detail;
  auto second = claim_instance(id, folder, "/|pelu|pelu://own", [](Handover) {});
  EXPECT_EQ(second.outcome, ClaimOutcome::HandedOver) << second.detail;
  ASSERT_TRUE(testing::eventually([&] { return received.count() == 1; }));

  ASSERT_EQ(::write(go[1], "g", 1), 1);
  char result[3] = {};
  ASSERT_EQ(::read(told[0], result, 3), 3);
  reaper.reset();
  EXPECT_EQ(result[0], '0') << "the other user's listener got a payload";
  EXPECT_EQ(result[1], 'n') << "the other user's hand-over was answered";
  EXPECT_EQ(result[2], 'c') << "the other user opened the settings folder";
  std::lock_guard lock(received.mutex);
  ASSERT_EQ(received.handovers.size(), 1u);
  EXPECT_EQ(received.handovers[0].args, (std::vector<std::string>{"pelu", "pelu://own"}));
  for (int fd : {ready[0], go[1], told[0]}) ::close(fd);
}

}  // namespace
}  // namespace pelu::shell::gtk
