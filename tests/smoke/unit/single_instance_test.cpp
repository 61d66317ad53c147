#include "shell/gtk/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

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

// The socket is reached through the opened folder, so a folder whose path is
// longer than a socket address holds works as well.
TEST(ClaimInstance, SecondClaimHandsOverToTheFirst) {
  testing::TempDir temp;
  const std::filesystem::path folders[] = {temp.path(),
                                           temp.path() / std::string(100, 'a') / std::string(100, 'b')};
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.string().size());
    std::filesystem::create_directories(folder);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Handover> received;
    auto first = claim_instance(folder, "unused", [&](Handover handover) {
      std::lock_guard lock(mutex);
      received.push_back(std::move(handover));
      arrived.notify_all();
      return true;
    });
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->listener);
    EXPECT_FALSE(first->handed_over);

    auto second = claim_instance(folder, "/work|/usr/bin/pelu|pelu://x", [](Handover) {
      ADD_FAILURE();
      return false;
    });
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->handed_over);
    EXPECT_FALSE(second->listener);
    {
      // The second claim returns only after the first acknowledged the payload.
      std::unique_lock lock(mutex);
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0], (Handover{"/work", {"/usr/bin/pelu", "pelu://x"}}));
    }

    // Once the first instance is gone, the next claim becomes the first.
    first->listener.reset();
    EXPECT_FALSE(std::filesystem::exists(folder / "instance.sock"));
    auto third = claim_instance(folder, "x", [](Handover) { return true; });
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_TRUE(third->listener);
  }
}

// The lock's folder is the settings folder's own "instance", made when
// missing; one that is not this user's own private folder is refused.
TEST(InstanceFolder, LivesInTheSettingsFolderAndIsThisUsersAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& settings)> prepare;
    std::string error;  // "" when the folder is had; "{}" stands for the instance folder
    bool needs_root;
  };
  const Case cases[] = {
      {"a settings folder not made yet", [](const auto&) {}, "", false},
      {"a folder of this user with a wider mode",
       [](const auto& settings) {
         std::filesystem::create_directories(settings / "instance");
         ::chmod((settings / "instance").c_str(), 0777);
       },
       "", false},
      {"a link to a folder elsewhere",
       [](const auto& settings) {
         std::filesystem::create_directories(settings);
         std::filesystem::create_directory_symlink("/tmp", settings / "instance");
       },
       "{} is not a folder", false},
      {"a folder another user made first",
       [](const auto& settings) {
         std::filesystem::create_directories(settings / "instance");
         ASSERT_EQ(::chown((settings / "instance").c_str(), 65534, 65534), 0);
       },
       "{} belongs to another user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("[ SKIPPED  ] %s: needs root to make a folder of another user\n", c.name);
      continue;
    }
    testing::TempDir temp;
    const auto settings = temp.path() / "config" / "com.morvanta.pelu";
    c.prepare(settings);
    auto folder = instance_folder(settings, "com.morvanta.pelu");
    std::string error = c.error;
    if (auto at = error.find("{}"); at != std::string::npos) error.replace(at, 2, (settings / "instance").string());
    if (!error.empty()) {
      ASSERT_FALSE(folder.ok());
      EXPECT_EQ(folder.error(), error);
      continue;
    }
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, settings / "instance");
    struct stat info {};
    ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
  }
}

TEST(ClaimInstance, StaleSocketFromACrashedRunIsReplaced) {
  testing::TempDir temp;
  std::ofstream(temp.path() / "instance.sock") << "stale";
  auto claim = claim_instance(temp.path(), "x", [](Handover) { return true; });
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_TRUE(claim->listener);
}

// A running instance that is ending answers "not taken", or no longer
// listens: the later start does not exit on it but waits for the lock and
// becomes the running instance once the first is gone. With no end in sight
// it gives up after its wait, with a reason.
TEST(ClaimInstance, AStartThatIsNotTakenWaitsForTheLockAndTakesOver) {
  struct Case {
    const char* what;
    bool answers;  // the first still listens and answers "not taken"
  } cases[] = {{"answered not taken", true}, {"stopped taking", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir temp;
    std::atomic<int> asked{0};
    auto first = claim_instance(temp.path(), "unused", [&](Handover) {
      ++asked;
      return false;
    });
    ASSERT_TRUE(first.ok()) << first.error();
    if (!c.answers) first->listener->stop_taking();

    auto given_up = claim_instance(
        temp.path(), "/|pelu", [](Handover) { return true; }, std::chrono::milliseconds(300));
    ASSERT_FALSE(given_up.ok());
    EXPECT_EQ(given_up.error(), "the running instance neither took the hand-over nor ended within 0.3 s");

    auto later = std::async(std::launch::async, [&] {
      return claim_instance(temp.path(), "/|pelu", [](Handover) { return true; });
    });
    if (c.answers) {
      // Asked again and again, and still waiting while the first runs.
      EXPECT_TRUE(testing::eventually([&] { return asked.load() >= 3; }));
      EXPECT_EQ(later.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    } else {
      EXPECT_FALSE(std::filesystem::exists(temp.path() / "instance.sock"));
      EXPECT_EQ(later.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      EXPECT_EQ(asked.load(), 0);
    }
    first->listener.reset();
    ASSERT_EQ(later.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto claim = later.get();
    ASSERT_TRUE(claim.ok()) << claim.error();
    EXPECT_FALSE(claim->handed_over);
    EXPECT_TRUE(claim->listener);
  }
}

}  // namespace
}  // namespace pelu::shell::gtk
