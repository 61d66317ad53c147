// The safe replace of a file: the new file keeps the old one's access (its
// access control list or mode, its "user." attributes, its owner), and a
// folder that takes no new file gets the file rewritten in place.
#include "core/file_write.h"

#include <grp.h>
#include <sys/stat.h>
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

// The user a test's writer runs as: another one when this process is root
// (for whom the system checks no permission), else this process's own.
uid_t writer_user() {
  return is_root() ? kOtherUser : ::getuid();
}
gid_t writer_group() {
  return is_root() ? kOtherGroup : ::getgid();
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

std::string outcome(const Result<FileWriteWay>& written) {
  if (!written.ok()) return written.error();
  return written.value() == FileWriteWay::InPlace ? "ok in place" : "ok replaced";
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

    ASSERT_EQ(outcome(write_file_atomically(file, "{\"a\": 1}", "settings file")), "ok replaced");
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

  ASSERT_EQ(outcome(write_file_atomically(file, "{\"a\": 1}", "settings file")), "ok replaced");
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
  ASSERT_EQ(outcome(write_file_atomically(file, "{\"a\": 1}", "settings file")), "ok replaced");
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
            "ok replaced");
  EXPECT_EQ(read_file_text(file), "{\"b\": 2}");
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOtherUser);
  EXPECT_EQ(info.st_mode & 07777, 0646u);
}

TEST(FileWrite, AFolderThatTakesNoNewFileGetsAWritableFileWrittenInPlace) {
  struct Case {
    const char* name;
    mode_t mode;
    const char* expected;
  };
  const Case cases[] = {
      {"the writer may write the file", 0600, "ok in place"},
      {"the writer may only read the file", 0400, "create temporary settings file: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const auto file = temp / "kalm_focus.json";
    std::ofstream(file) << "{\"old\": \"a longer content than the new one\"}";
    ASSERT_EQ(::chown(file.c_str(), writer_user(), writer_group()), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(temp.path().c_str(), 0555), 0);
    const ino_t inode = inode_of(file);

    EXPECT_EQ(as_writer([&] { return outcome(write_file_atomically(file, "{\"a\": 1}", "settings file")); }),
              c.expected);
    const bool written = std::string(c.expected).starts_with("ok");
    EXPECT_EQ(read_file_text(file),
              written ? "{\"a\": 1}" : "{\"old\": \"a longer content than the new one\"}");
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_EQ(mode_of(file), c.mode);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
  }
  // A folder that takes no new file and no file there: nothing to write in place.
  TempDir temp;
  ASSERT_EQ(::chmod(temp.path().c_str(), 0555), 0);
  EXPECT_EQ(
      as_writer([&] { return outcome(write_file_atomically(temp / "new.json", "{}", "settings file")); }),
      "create temporary settings file: Permission denied");
}

TEST(FileWrite, TheStoreSavesInPlaceAndSaysSoOnce) {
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
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("in-place", sink));
  auto store = store::SettingsStore::load(file);
  for (int value = 1; value <= 3; ++value) {
    store->set("a", value);
    const Status saved = store->save();
    EXPECT_TRUE(saved.ok()) << saved.error();
  }
  spdlog::set_default_logger(previous);
  int notes = 0;
  for (const std::string& line : sink->last_formatted())
    notes += line.find("written in place") != std::string::npos;
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(read_file_text(file), "{\n  \"a\": 3\n}");
}

}  // namespace
}  // namespace pelu::testing
