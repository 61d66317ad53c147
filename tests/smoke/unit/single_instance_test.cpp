#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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

// A socket bound and listening on `name` that accepts nothing: a copy that
// is stopped (SIGSTOP) or hangs.
int listen_without_accepting(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(InstanceName, KeyedByUserAndAbsoluteSettingsFolder) {
  const std::filesystem::path folder = "/home/u/.config/com.morvanta.pelu";
  const std::string name = instance_name("com.morvanta.pelu", 1000, folder);
  EXPECT_TRUE(name.starts_with("com.morvanta.pelu-sim-1000-")) << name;
  EXPECT_EQ(name.size(), std::string("com.morvanta.pelu-sim-1000-").size() + 32);
  EXPECT_EQ(instance_name("com.morvanta.pelu", 1000, folder), name);
  EXPECT_NE(instance_name("com.morvanta.pelu", 1001, folder), name);
  EXPECT_NE(instance_name("com.morvanta.pelu", 1000, "/home/v/.config/com.morvanta.pelu"), name);
  EXPECT_EQ(instance_name("com.morvanta.pelu", 1000, folder, 3), name + "-3");
  // An abstract name holds at most 107 bytes.
  EXPECT_LE(instance_name("com.morvanta.pelu", 4294967294u, folder, kInstanceNameCount - 1).size(), 107u);

  // The same folder however it is written; a relative one is made absolute.
  EXPECT_EQ(instance_settings_folder(std::filesystem::path("/home/u//.config/./com.morvanta.pelu"), "x"), folder);
  auto relative = instance_settings_folder(std::filesystem::path("config/pelu"), "x");
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, std::filesystem::current_path() / "config/pelu");
  // None named: the home in the user database.
  auto fallback = instance_settings_folder(std::nullopt, "com.morvanta.pelu");
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->is_absolute());
  EXPECT_EQ(fallback->filename(), "com.morvanta.pelu");
}

// Nothing is written anywhere: the settings folder need not even exist.
TEST(ClaimInstance, SecondClaimHandsOverToTheFirstAndTheNameIsFreedWithIt) {
  const std::string id = test_identifier();
  const std::filesystem::path folder = "/nonexistent/settings/com.morvanta.pelu";
  Received received;
  auto first = claim_instance(id, folder, "unused", received.handler());
  ASSERT_EQ(first.outcome, ClaimOutcome::First) << first.detail;
  ASSERT_TRUE(first.listener);

  auto second = claim_instance(id, folder, "/work|/usr/bin/pelu|pelu://x", [](Handover) { ADD_FAILURE(); });
  EXPECT_EQ(second.outcome, ClaimOutcome::HandedOver) << second.detail;
  EXPECT_FALSE(second.listener);
  // The later start returns once it confirmed; the first gets it right after.
  ASSERT_TRUE(testing::eventually([&] { return received.count() == 1; }));
  EXPECT_EQ(received.handovers[0], (Handover{"/work", {"/usr/bin/pelu", "pelu://x"}}));

  // Another settings folder is another copy.
  auto other = claim_instance(id, "/elsewhere/com.morvanta.pelu", "x", [](Handover) {});
  EXPECT_EQ(other.outcome, ClaimOutcome::First);

  first.listener.reset();
  auto third = claim_instance(id, folder, "x", [](Handover) {});
  EXPECT_EQ(third.outcome, ClaimOutcome::First) << third.detail;
  EXPECT_TRUE(third.listener);
  EXPECT_EQ(received.count(), 1u);
}

// A copy that does not answer (stopped): the later start gives up after its
// answer wait, and when the copy gets to the hand-over at last it drops it,
// since nobody confirmed it; a start after that reaches it as usual.
TEST(ClaimInstance, AStartGivenUpOnAStoppedCopyIsNeverActedOn) {
  const std::string id = test_identifier();
  const std::filesystem::path folder = "/settings/com.morvanta.pelu";
  const int fd = listen_without_accepting(instance_name(id, ::getuid(), folder));
  ASSERT_GE(fd, 0);
  ClaimWaits waits;
  waits.answer = std::chrono::milliseconds(300);
  for (int start = 0; start < 3; ++start) {
    auto given_up = claim_instance(id, folder, "/|pelu|pelu://late", [](Handover) {}, waits);
    EXPECT_EQ(given_up.outcome, ClaimOutcome::NoAnswer) << given_up.detail;
    EXPECT_FALSE(claim_failure_text(given_up, "Pelu").empty());
  }
  // The copy resumes.
  Received received;
  auto listener = InstanceListener::start(fd, received.handler());
  ASSERT_TRUE(listener.ok()) << listener.error();
  auto later = claim_instance(id, folder, "/|pelu|pelu://now", [](Handover) {});
  EXPECT_EQ(later.outcome, ClaimOutcome::HandedOver) << later.detail;
  ASSERT_TRUE(testing::eventually([&] { return received.count() >= 1; }));
  std::lock_guard lock(received.mutex);
  ASSERT_EQ(received.handovers.size(), 1u);
  EXPECT_EQ(received.handovers[0].args, (std::vector<std::string>{"pelu", "pelu://now"}));
}

// A copy that is ending answers 0 and keeps its name until it is gone: the
// later start waits and then runs, or gives up after its wait.
TEST(ClaimInstance, AStartWaitsForACopyThatIsEndingAndTakesItsPlace) {
  const std::string id = test_identifier();
  const std::filesystem::path folder = "/settings/com.morvanta.pelu";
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

// Another user holds the first name (it may bind any abstract name): the
// program still runs, on the next name, and later starts find it there; the
// other user's listener gets nothing, and its hand-over is refused.
TEST(ClaimInstance, AnotherUsersNameIsPassedOverAndHearsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string id = test_identifier();
  const std::filesystem::path folder = "/settings/com.morvanta.pelu";
  const std::string first_name = instance_name(id, ::getuid(), folder);
  const std::string second_name = instance_name(id, ::getuid(), folder, 1);
  int ready[2], go[2], told[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(told), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    const int squatted = listen_without_accepting(first_name);
    if (squatted < 0) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(4);
    // What reached the squatted name: connections, but never a byte.
    std::size_t bytes = 0;
    ::fcntl(squatted, F_SETFL, O_NONBLOCK);
    for (int connection; (connection = ::accept(squatted, nullptr, nullptr)) >= 0; ::close(connection)) {
      char buffer[64];
      pollfd entry{connection, POLLIN, 0};
      if (::poll(&entry, 1, 200) > 0) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) bytes += static_cast<std::size_t>(n);
      }
    }
    // A hand-over to this user's copy: answered with nothing.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, second_name.data(), second_name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + second_name.size());
    char answer = 'n';
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      // The copy closes a foreign connection at once: a plain write there
      // would end this process with SIGPIPE before it tells the result.
      (void)!::send(fd, "/|pelu|pelu://foreign", 22, MSG_NOSIGNAL);
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 10000) > 0 && ::recv(fd, &answer, 1, 0) == 1) answer = 'a';
    }
    const char result[2] = {bytes == 0 ? '0' : 'b', answer};
    (void)!::write(told[1], result, 2);
    ::_exit(0);
  }
  // Only the child writes "ready" and "told" and reads "go": a child that
  // ends early is then an end of file here, and a test that fails early
  // ends the child, instead of either waiting for the other for ever.
  for (int fd : {ready[1], told[1], go[0]}) ::close(fd);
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
  std::optional<Reaper> reaper(std::in_place, child);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  Received received;
  auto first = claim_instance(id, folder, "unused", received.handler());
  ASSERT_EQ(first.outcome, ClaimOutcome::First) << first.detail;
  ASSERT_TRUE(first.listener);
  // The first copy is on the second name.
  EXPECT_LT(listen_without_accepting(second_name), 0);
  auto second = claim_instance(id, folder, "/|pelu|pelu://own", [](Handover) {});
  EXPECT_EQ(second.outcome, ClaimOutcome::HandedOver) << second.detail;
  ASSERT_TRUE(testing::eventually([&] { return received.count() == 1; }));

  ASSERT_EQ(::write(go[1], "g", 1), 1);
  char result[2] = {};
  ASSERT_EQ(::read(told[0], result, 2), 2);
  reaper.reset();
  EXPECT_EQ(result[0], '0') << "the other user's listener got a payload";
  EXPECT_EQ(result[1], 'n') << "the other user's hand-over was answered";
  std::lock_guard lock(received.mutex);
  ASSERT_EQ(received.handovers.size(), 1u);
  EXPECT_EQ(received.handovers[0].args, (std::vector<std::string>{"pelu", "pelu://own"}));
  for (int fd : {ready[0], go[1], told[0]}) ::close(fd);
}

}  // namespace
}  // namespace pelu::shell::gtk
