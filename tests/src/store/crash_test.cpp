// A save that is killed at any moment leaves the old file or the new one: a
// child process saves in a loop and is killed with SIGKILL, 200 times; after
// every kill the file must parse and hold one whole version.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "store/settings_store.h"
#include "store_fixture.h"

namespace pelu::testing {
namespace {

constexpr const char* kFileVariable = "PELU_STORE_CRASH_FILE";
constexpr int kReadyFd = 3;

// The content of version `seq`: its length and letters depend on the version,
// so a torn or mixed file cannot pass for a whole one.
std::string blob_for(std::int64_t seq) {
  return std::string(2000 + static_cast<std::size_t>((seq * 7919) % 90000), static_cast<char>('a' + seq % 26));
}

// The child: runs only when started by the test below.
TEST(SettingsFileCrashChild, SavesInALoop) {
  const char* file = std::getenv(kFileVariable);
  if (!file) GTEST_SKIP() << "the child process of SettingsFileCrash";
  auto store = store::SettingsStore::load(file);
  std::int64_t seq = store->get("seq").value_or(Json(0)).get<std::int64_t>();
  bool announced = false;
  for (;;) {
    ++seq;
    store->set("seq", seq);
    store->set("blob", blob_for(seq));
    if (!store->save().ok()) std::_Exit(3);
    if (!announced) {
      announced = ::write(kReadyFd, "r", 1) == 1;
      ::close(kReadyFd);
    }
  }
}

pid_t start_child(const std::string& file, int ready_write_end) {
  std::string variable = std::string(kFileVariable) + "=" + file;
  char* const argv[] = {const_cast<char*>("pelu_tests"),
                        const_cast<char*>("--gtest_filter=SettingsFileCrashChild.SavesInALoop"), nullptr};
  char* const envp[] = {variable.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ready_write_end, kReadyFd);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve("/proc/self/exe", argv, envp);
    ::_exit(127);
  }
  return pid;
}

TEST(SettingsFileCrash, AKilledSaveLeavesTheOldOrTheNewFile) {
  TempFolder temp;
  const auto file = temp.path() / "kalm_focus.json";
  write_text(file, Json{{"unknown_key", "kept"}, {"seq", 0}, {"blob", blob_for(0)}}.dump(2));

  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> delay_us(0, 15000);
  std::int64_t last_seq = 0;
  int killed_mid_write = 0;
  for (int kill = 0; kill < 200; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_t child = start_child(file.string(), ready[1]);
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    char byte = 0;
    ssize_t got = ::read(ready[0], &byte, 1);  // the child has saved once
    ::close(ready[0]);
    if (got == 1) ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child ended before it saved, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    if (std::filesystem::exists(file.string() + ".tmp")) ++killed_mid_write;
    Json content = Json::parse(read_text(file), nullptr, false);
    ASSERT_TRUE(content.is_object()) << "the file does not parse after a kill";
    ASSERT_TRUE(content["seq"].is_number_integer());
    std::int64_t seq = content["seq"].get<std::int64_t>();
    EXPECT_GE(seq, last_seq + 1);  // at least the version written before "ready"
    ASSERT_EQ(content["blob"], blob_for(seq)) << "a torn version";
    ASSERT_EQ(content["unknown_key"], "kept");
    last_seq = seq;
  }
  RecordProperty("killed_mid_write", killed_mid_write);
  std::printf("[store] %d of 200 kills landed inside a write\n", killed_mid_write);
}

}  // namespace
}  // namespace pelu::testing
