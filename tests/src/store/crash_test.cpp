// A save that is killed at any moment leaves the old file or the new one: a
// child process saves in a loop and is killed with SIGKILL, 200 times; after
// every kill the file must parse and hold one whole version.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "store/settings_store.h"
#include "store_fixture.h"

namespace pelu::testing {
namespace {

// The content of version `seq`: its length and letters depend on the version,
// so a torn or mixed file cannot pass for a whole one.
std::string blob_for(std::int64_t seq) {
  return std::string(2000 + static_cast<std::size_t>((seq * 7919) % 90000), static_cast<char>('a' + seq % 26));
}

// The child: writes version after version of the store file the way a save
// does, and reports on `ready` when it starts. It only uses the write path
// itself (no threads, no timers), so it is safe after fork().
[[noreturn]] void save_in_a_loop(const std::filesystem::path& file, int ready) {
  Json content = Json::parse(read_text(file), nullptr, false);
  std::int64_t seq = content.is_object() ? content.value("seq", std::int64_t{0}) : 0;
  if (::write(ready, "r", 1) != 1) ::_exit(4);
  ::close(ready);
  for (;;) {
    ++seq;
    content["seq"] = seq;
    content["blob"] = blob_for(seq);
    if (!store::write_file_atomically(file, content.dump(2)).ok()) ::_exit(3);
  }
}

pid_t start_child(const std::filesystem::path& file, int ready[2]) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    save_in_a_loop(file, ready[1]);
  }
  return pid;
}

TEST(SettingsFileCrash, AKilledSaveLeavesTheOldOrTheNewFile) {
  TempFolder temp;
  const auto file = temp.path() / "kalm_focus.json";
  write_text(file, Json{{"unknown_key", "kept"}, {"seq", 0}, {"blob", blob_for(0)}}.dump(2));

  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  std::int64_t last_seq = 0;
  int killed_mid_write = 0;
  for (int kill = 0; kill < 200; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_t child = start_child(file, ready);
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    char byte = 0;
    ssize_t got = ::read(ready[0], &byte, 1);  // the child is about to save
    ::close(ready[0]);
    if (got == 1) ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child ended before it started, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    if (std::filesystem::exists(file.string() + ".tmp")) ++killed_mid_write;
    Json content = Json::parse(read_text(file), nullptr, false);
    ASSERT_TRUE(content.is_object()) << "the file does not parse after a kill";
    ASSERT_TRUE(content["seq"].is_number_integer());
    std::int64_t seq = content["seq"].get<std::int64_t>();
    EXPECT_GE(seq, last_seq);  // the version before this child's saves, or a later one
    ASSERT_EQ(content["blob"], blob_for(seq)) << "a torn version";
    ASSERT_EQ(content["unknown_key"], "kept");
    last_seq = seq;
  }
  EXPECT_GT(last_seq, 0);  // new versions did land between the kills
  RecordProperty("killed_mid_write", killed_mid_write);
  std::printf("[store] %d of 200 kills landed inside a write\n", killed_mid_write);
}

}  // namespace
}  // namespace pelu::testing
