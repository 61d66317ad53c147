// A save that is killed at any moment leaves the old file or the new one: a
// child process saves in a loop and is killed with SIGKILL, 200 times; after
// every kill the file must parse and hold one whole version, which the next
// start's store reads. Writers in
// several processes on one folder never get in each other's way.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "core/file_write.h"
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
    if (!write_file_atomically(file, content.dump(2), "settings file").ok()) ::_exit(3);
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

    // A kill inside a write leaves that write's temporary file, which the
    // next writer takes again: never more than one.
    const std::vector<std::string> names = names_in(temp.path());
    ASSERT_LE(names.size(), 2u);
    if (names.size() == 2) {
      ++killed_mid_write;
      EXPECT_EQ(names[1], "kalm_focus.json.tmp");
    }
    Json content = Json::parse(read_text(file), nullptr, false);
    ASSERT_TRUE(content.is_object()) << "the file does not parse after a kill";
    ASSERT_TRUE(content["seq"].is_number_integer());
    std::int64_t seq = content["seq"].get<std::int64_t>();
    EXPECT_GE(seq, last_seq);  // the version before this child's saves, or a later one
    ASSERT_EQ(content["blob"], blob_for(seq)) << "a torn version";
    ASSERT_EQ(content["unknown_key"], "kept");
    // The next start reads that whole version.
    auto store = store::SettingsStore::load(file);
    ASSERT_EQ(store->get("seq"), Json(seq));
    ASSERT_EQ(store->get("blob"), Json(blob_for(seq)));
    last_seq = seq;
  }
  EXPECT_GT(last_seq, 0);  // new versions did land between the kills
  RecordProperty("killed_mid_write", killed_mid_write);
  std::printf("[store] %d of 200 kills landed inside a write\n", killed_mid_write);
}

// Two processes on one settings folder, two writing threads each, every
// thread saving versions of its own; meanwhile this process reads the file
// again and again. No write may fail (a shared temporary file makes renames
// fail), and every read must find one whole version of one writer.
TEST(SettingsFileCrash, WritersOnOneFolderNeverShareATemporaryFile) {
  TempFolder temp;
  const auto file = temp.path() / "kalm_focus.json";
  constexpr int kProcesses = 2, kThreads = 2, kVersions = 100;
  auto version = [](int writer, int seq) {
    return Json{{"writer", writer}, {"seq", seq}, {"blob", blob_for(writer * 1000 + seq)}}.dump(2);
  };
  ASSERT_TRUE(write_file_atomically(file, version(0, 0), "settings file").ok());
  std::vector<pid_t> children;
  for (int process = 0; process < kProcesses; ++process) {
    pid_t pid = ::fork();
    if (pid == 0) {
      std::atomic<bool> failed{false};
      std::vector<std::thread> threads;
      for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, writer = 1 + process * kThreads + thread] {
          for (int seq = 1; seq <= kVersions && !failed; ++seq) {
            if (!write_file_atomically(file, version(writer, seq), "settings file").ok()) failed = true;
          }
        });
      }
      for (auto& thread : threads) thread.join();
      ::_exit(failed ? 3 : 0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }

  int reads = 0;
  auto children_running = [&] {
    for (pid_t pid : children) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
        return true;
      }
    }
    return false;
  };
  do {
    Json content = Json::parse(read_text(file), nullptr, false);
    ASSERT_TRUE(content.is_object()) << "read " << reads << " found no whole file";
    ASSERT_EQ(content.dump(2), version(content.value("writer", -1), content.value("seq", -1))) << "read " << reads;
    ++reads;
  } while (children_running());
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed, status " << status;
  }
  EXPECT_EQ(std::filesystem::directory_iterator(temp.path())->path(), file);  // nothing else is left
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
  std::printf("[store] %d reads while the writers ran\n", reads);
}

}  // namespace
}  // namespace pelu::testing
