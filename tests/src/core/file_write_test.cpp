// The safe replace of a file: the new file keeps the old one's access (its
// access control list or mode, its "user." attributes, its owner); a full
// disk or a folder that takes no new file leaves the old file whole and no
// more than one emptied temporary file.
#include "core/file_write.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>
#include <string>

#include "store/settings_store.h"
#include "support/temp_dir.h"

namespace pelu::testing {
namespace {

// The user a root test writes as, and the one named in access lists.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

bool is_root() {
  return ::geteuid() == 0;
}

// Runs `command` through the shell: its exit status (-1 when it could not
// run), with its standard output in `output`.
int run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  std::array<char, 512> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    text.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
bool succeeds(const std::string& command) {
  return run(command + " >/dev/null 2>&1") == 0;
}

std::string access_list(const std::filesystem::path& file) {
  std::string listed;
  return run("getfacl -n " + file.string() + " 2>/dev/null", &listed) == 0 ? listed : "getfacl failed";
}

mode_t mode_of(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

ino_t inode_of(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Runs `write` as the writer user (a child process when that is another user)
// and gives its text: "ok ..." or what failed.
std::string as_writer(const std::function<std::string()>& write) {
  if (!is_root()) return write();
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    std::string text = ::setgroups(0, nullptr) == 0 &&
                               ::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) == 0 &&
                               ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0
                           ? write()
                           : "could not become the other user";
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  std::array<char, 512> buffer{};
  for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

std::string outcome(const Status& written) {
  return written.ok() ? "ok" : written.error();
}

// The entries of `folder` other than `file`, each with its size.
std::vector<std::string> others_in(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path() == file) continue;
    std::error_code ignored;
    others.push_back(entry.path().filename().string() + " " + std::to_string(entry.file_size(ignored)));
  }
  return others;
}

// A small ext4 file system of its own, mounted from an image file; needs
// root and a loop device. The test skips when it is not root or the system
// has no loop devices.
class LoopFileSystem {
 public:
  explicit LoopFileSystem(int kib) {
    if (!is_root()) {
      skip_ = "needs root to mount a file system";
      return;
    }
    if (!std::filesystem::exists("/dev/loop-control")) {
      skip_ = "no loop devices here";
      return;
    }
    mount_point_ = temp_ / "mounted";
    std::filesystem::create_directory(mount_point_);
    const std::string image = (temp_ / "image").string();
    mounted_ = succeeds("truncate -s " + std::to_string(kib) + "K " + image) &&
               succeeds("mkfs.ext4 -q -F -b 1024 -N 64 -m 0 " + image) &&
               succeeds("mount -o loop " + image + " " + mount_point_.string());
  }
  ~LoopFileSystem() {
    if (mounted_) (void)succeeds("umount " + mount_point_.string());
  }
  LoopFileSystem(const LoopFileSystem&) = delete;
  LoopFileSystem& operator=(const LoopFileSystem&) = delete;

  const std::string& skip() const { return skip_; }
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return mount_point_; }
  // "settings/kalm_focus.json" made on it, holding `content`; empty when that fails.
  std::filesystem::path settings_file(const std::string& content) const {
    const auto folder = mount_point_ / "settings";
    std::filesystem::create_directory(folder);
    const auto file = folder / "kalm_focus.json";
    return write_file_atomically(file, content, "settings file").ok() ? file : std::filesystem::path();
  }
  // Bytes an unprivileged writer may still take.
  std::uint64_t free_bytes() const {
    struct statvfs info {};
    return ::statvfs(mount_point_.c_str(), &info) == 0 ? std::uint64_t{info.f_bavail} * info.f_frsize : 0;
  }

 private:
  TempDir temp_;
  std::filesystem::path mount_point_;
  std::string skip_;
  bool mounted_ = false;
};

// Settings-like text of exactly `size` bytes, made of `letter`.
std::string document(std::size_t size, char letter) {
  std::string text = "{\"blob\": \"\"}";
  text.insert(10, std::string(size - text.size(), letter));
  return text;
}

TEST(FileWrite, TheNewFileKeepsTheAccessListOrTheModeOfTheOldOne) {
  if (!succeeds("command -v setfacl && command -v getfacl")) GTEST_SKIP() << "setfacl or getfacl is missing";
  struct Case {
    const char* name;
    mode_t mode;
    std::string file_list;    // setfacl -m entries of the old file, or none
    std::string folder_list;  // setfacl -d -m entries of its folder, or none
  };
  const std::string other = std::to_string(kOtherUser);
  const Case cases[] = {
      {"a private file shared with one user", 0600, "u:" + other + ":rw", ""},
      {"a group-readable file with a named group", 0640, "g:" + other + ":r", ""},
      {"a named user who may only read, and a folder default", 0600, "u:" + other + ":r",
       "u:" + other + ":rw"},
      {"no list in a folder whose default grants more", 0600, "", "u:" + other + ":rw,g::rw,o::r"},
      {"no list, other users may read", 0604, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const auto file = temp / "kalm_focus.json";
    std::ofstream(file) << "{}";
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (!c.file_list.empty() && !succeeds("setfacl -m " + c.file_list + " " + file.string())) {
      GTEST_SKIP() << "this file system takes no access lists";
    }
    if (!c.folder_list.empty() && !succeeds("setfacl -d -m " + c.folder_list + " " + temp.path().string())) {
      GTEST_SKIP() << "this file system takes no default access lists";
    }
    const std::string list_before = access_list(file);
    const mode_t mode_before = mode_of(file);

    ASSERT_EQ(outcome(write_file_atomically(file, "{\"a\": 1}", "settings file")), "ok");
    EXPECT_EQ(read_file_text(file), "{\"a\": 1}");
    EXPECT_EQ(access_list(file), list_before);
    EXPECT_EQ(mode_of(file), mode_before);
  }
}

TEST(FileWrite, TheNewFileKeepsTheUserAttributesOfTheOldOne) {
  TempDir temp;
  const auto file = temp / "kalm_focus.json";
  std::ofstream(file) << "{}";
  const std::string binary("a\0b\xff", 4);
  if (::setxattr(file.c_str(), "user.pelu.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "this file system takes no user attributes: " << std::strerror(errno);
  }
  ASSERT_EQ(::setxattr(file.c_str(), "user.pelu.binary", binary.data(), binary.size(), 0), 0);
  ASSERT_EQ(::setxattr(file.c_str(), "user.pelu.empty", "", 0, 0), 0);

  ASSERT_EQ(outcome(write_file_atomically(file, "{\"a\": 1}", "settings file")), "ok");
  auto attribute = [&](const char* name) {
    std::array<char, 64> value{};
    const ssize_t size = ::getxattr(file.c_str(), name, value.data(), value.size());
    return size < 0 ? std::string("missing") : std::string(value.data(), static_cast<std::size_t>(size));
  };
  EXPECT_EQ(attribute("user.pelu.note"), "kept");
  EXPECT_EQ(attribute("user.pelu.binary"), binary);
  EXPECT_EQ(attribute("user.pelu.empty"), "");
}

TEST(FileWrite, TheNewFileKeepsItsOwnerWhereTheWriterMaySetIt) {
  if (!is_root()) GTEST_SKIP() << "needs root to give files to another user";
  // Root keeps another user's file theirs.
  TempDir temp;
  const auto file = temp / "kalm_focus.json";
  std::ofstream(file) << "{}";
  ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(outcome(write_file_atomically(file, "{\"a\": 1}", "settings file")), "ok");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOtherUser);
  EXPECT_EQ(info.st_gid, kOtherGroup);

  // Another user may not give the new file to root: it becomes theirs, and
  // the write succeeds with the file's mode.
  ASSERT_EQ(::chown(temp.path().c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0646), 0);
  EXPECT_EQ(as_writer([&] { return outcome(write_file_atomically(file, "{\"b\": 2}", "settings file")); }),
            "ok");
  EXPECT_EQ(read_file_text(file), "{\"b\": 2}");
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOtherUser);
  EXPECT_EQ(info.st_mode & 07777, 0646u);
}

TEST(FileWrite, AFullDiskLeavesTheOldFileWholeAndTakesNoSpace) {
  constexpr std::size_t kOld = 37188;
  struct Case {
    const char* name;
    std::size_t free_after_fill;  // bytes left free before the write
    std::size_t new_size;
    bool fits;
  };
  const Case cases[] = {
      {"a new document much larger than the free space", 16 * 1024, 120000, false},
      {"a new document as large as the old one", 16 * 1024, kOld, false},
      {"a new document just larger than the free space", 16 * 1024, 16 * 1024 + 512, false},
      {"a new document that fits", 16 * 1024, 4000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFileSystem disk(1024);
    if (!disk.skip().empty()) GTEST_SKIP() << disk.skip();
    ASSERT_TRUE(disk.mounted());
    const auto file = disk.settings_file(document(kOld, 'o'));
    ASSERT_FALSE(file.empty());
    const auto folder = file.parent_path();
    // The rest of the disk goes to a filler but for the space the case leaves.
    const std::uint64_t free = disk.free_bytes();
    ASSERT_GT(free, c.free_after_fill);
    {
      const int filler = ::open((disk.path() / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(filler, 0);
      ASSERT_EQ(::posix_fallocate(filler, 0, static_cast<off_t>(free - c.free_after_fill)), 0);
      ::close(filler);
    }
    const std::uint64_t free_before = disk.free_bytes();

    const std::string written = outcome(write_file_atomically(file, document(c.new_size, 'n'), "settings file"));
    if (c.fits) {
      EXPECT_EQ(written, "ok");
      EXPECT_EQ(read_file_text(file), document(c.new_size, 'n'));
    } else {
      EXPECT_EQ(written, "write settings file: No space left on device");
      EXPECT_EQ(read_file_text(file), document(kOld, 'o'));
      EXPECT_EQ(disk.free_bytes(), free_before);  // nothing of the failed write stays
    }
    EXPECT_EQ(others_in(folder, file), std::vector<std::string>{});
  }
}

// A folder that takes no new file fails the write, however writable the file
// is: a rewrite in place could be cut by a crash or a full disk. Tried again
// and again, it leaves at most one temporary file, emptied, and once the
// folder takes files again the next write lands.
TEST(FileWrite, AFolderThatTakesNoNewFileFailsTheWriteAndKeepsTheFile) {
  struct Case {
    const char* name;
    std::string refuse;  // the shell command that makes the folder refuse, on "{}"
    std::string allow;   // and the one that ends it
    bool as_other_user;  // the write runs as a user other than root
    const char* expected;
    std::size_t leftovers;
  };
  const std::string other = std::to_string(kOtherUser);
  const Case cases[] = {
      {"an append-only folder", "chattr +a {}", "chattr -a {}", false, "replace settings file: Operation not permitted",
       1},
      {"an immutable folder", "chattr +i {}", "chattr -i {}", false,
       "create temporary settings file: Operation not permitted", 0},
      {"a read-only file system", "mount -o remount,ro {}/..", "mount -o remount,rw {}/..", false,
       "create temporary settings file: Read-only file system", 0},
      {"a folder the writer may not write to", "chown " + other + " {}/kalm_focus.json && chmod 0555 {}",
       "chmod 0777 {}", true, "create temporary settings file: Permission denied", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFileSystem disk(1024);
    if (!disk.skip().empty()) GTEST_SKIP() << disk.skip();
    ASSERT_TRUE(disk.mounted());
    const std::string old = document(37188, 'o');
    const auto file = disk.settings_file(old);
    ASSERT_FALSE(file.empty());
    const auto folder = file.parent_path();
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    auto on_folder = [&](std::string command) {
      for (std::size_t at; (at = command.find("{}")) != std::string::npos;) command.replace(at, 2, folder.string());
      return command;
    };
    ASSERT_TRUE(succeeds(on_folder(c.refuse)));
    const ino_t inode = inode_of(file);

    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::string content = document(30000 + 1000 * static_cast<std::size_t>(attempt), 'n');
      auto write = [&] { return outcome(write_file_atomically(file, content, "settings file")); };
      EXPECT_EQ(c.as_other_user ? as_writer(write) : write(), c.expected) << "attempt " << attempt;
    }
    EXPECT_EQ(read_file_text(file), old);
    EXPECT_EQ(inode_of(file), inode);
    const std::vector<std::string> leftovers = others_in(folder, file);
    EXPECT_EQ(leftovers, std::vector<std::string>(c.leftovers, "kalm_focus.json.tmp 0"));

    ASSERT_TRUE(succeeds(on_folder(c.allow)));
    auto write = [&] { return outcome(write_file_atomically(file, "{\"a\": 1}", "settings file")); };
    EXPECT_EQ(c.as_other_user ? as_writer(write) : write(), "ok");
    EXPECT_EQ(read_file_text(file), "{\"a\": 1}");
    EXPECT_EQ(others_in(folder, file), std::vector<std::string>{});
  }
}

// Whatever a killed or refused writer left at the temporary name is taken
// again; what stands there and is not a plain file of its own is removed,
// never written through.
TEST(FileWrite, WhatStandsAtTheTemporaryNameIsTakenOrRemoved) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& elsewhere)> make;
  };
  const Case cases[] = {
      {"a torn file a killed writer left",
       [](const auto& temporary, const auto&) { std::ofstream(temporary) << "{\"torn\": \"ab"; }},
      {"a link to another file",
       [](const auto& temporary, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, temporary); }},
      {"a second name of another file",
       [](const auto& temporary, const auto& elsewhere) { std::filesystem::create_hard_link(elsewhere, temporary); }},
      {"a FIFO", [](const auto& temporary, const auto&) { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const auto folder = temp / "settings";
    std::filesystem::create_directory(folder);
    const auto file = folder / "kalm_focus.json";
    const auto elsewhere = temp / "elsewhere.txt";
    std::ofstream(file) << "{}";
    std::ofstream(elsewhere) << "not the settings";
    c.make(folder / "kalm_focus.json.tmp", elsewhere);

    ASSERT_EQ(outcome(write_file_atomically(file, "{\"a\": 1}", "settings file")), "ok");
    EXPECT_EQ(read_file_text(file), "{\"a\": 1}");
    EXPECT_EQ(read_file_text(elsewhere), "not the settings");
    EXPECT_EQ(others_in(folder, file), std::vector<std::string>{});
  }
}

TEST(FileWrite, TheStoreAnswersAFailedSaveAndSaysSoOnce) {
  if (is_root()) {
    // Root may create a file in any folder: the test runs again as another user.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string output;
    const int status = run(
        "setpriv --reuid=" + std::to_string(kOtherUser) + " --regid=" + std::to_string(kOtherGroup) +
            " --clear-groups " + self +
            " --gtest_filter=" + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
            "." + ::testing::UnitTest::GetInstance()->current_test_info()->name() + " 2>&1",
        &output);
    if (status == 126 || status == 127) GTEST_SKIP() << "cannot run as another user: " << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return;
  }
  TempDir temp;
  const auto file = temp / "kalm_focus.json";
  std::ofstream(file) << "{}";
  ASSERT_EQ(::chmod(temp.path().c_str(), 0555), 0);
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("refused", sink));
  auto store = store::SettingsStore::load(file);
  for (int value = 1; value <= 3; ++value) {
    store->set("a", value);
    const Status saved = store->save();
    EXPECT_EQ(outcome(saved), "create temporary settings file: Permission denied");
  }
  store->drop_pending_write();
  spdlog::set_default_logger(previous);
  int notes = 0;
  for (const std::string& line : sink->last_formatted()) notes += line.find("failed") != std::string::npos;
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(read_file_text(file), "{}");
  EXPECT_EQ(store->get("a"), Json(3));
  ::chmod(temp.path().c_str(), 0755);
}

}  // namespace
}  // namespace pelu::testing
