/*
 * Tests SecretServiceStore against a real keyring by running the test program twice. The outer run
 * starts a private session bus and keyring daemon, then runs this same test again with
 * PELU_KEYRING_CHILD set. The inner run does the actual store checks, and the outer one judges it
 * by its output and exit status.
 */
#ifdef PELU_HAVE_DESKTOP
#include "platform/linux/secret_service_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace pelu::platform::linux_desktop {
namespace {

bool on_path(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The checks, run inside a session bus with an unlocked keyring.
void check_store_on_keyring() {
  SecretServiceStore store;
  const std::string service = kCredentialService;
  auto missing = store.get_password(service, "byok_api_key_groq");
  ASSERT_FALSE(missing.ok());
  // The first lookup is also the probe for a keyring: an access error skips the test, any other
  // error has to be the plain "no entry" one.
  if (missing.error().rfind("Couldn't access platform secure storage", 0) == 0) {
    GTEST_SKIP() << "no Secret Service: " << missing.error();
  }
  EXPECT_EQ(missing.error(), kNoEntryError);

  ASSERT_TRUE(store.set_password(service, "byok_api_key_groq", "gsk-first").ok());
  // Same service and user as the line above, so this replaces the value; the check mark shows that
  // non-ASCII text survives.
  ASSERT_TRUE(store.set_password(service, "byok_api_key_groq", "gsk-second ✓").ok());
  ASSERT_TRUE(store.set_password(service, "byok_api_key_openai", "sk-other").ok());
  // A store made later (as after a restart) reads what was saved.
  SecretServiceStore later;
  EXPECT_EQ(later.get_password(service, "byok_api_key_groq").value_or("?"), "gsk-second ✓");
  EXPECT_EQ(later.get_password(service, "byok_api_key_openai").value_or("?"), "sk-other");
  EXPECT_FALSE(later.get_password("another-service", "byok_api_key_groq").ok());

  ASSERT_TRUE(store.delete_credential(service, "byok_api_key_groq").ok());
  EXPECT_EQ(store.get_password(service, "byok_api_key_groq").error(), kNoEntryError);
  EXPECT_EQ(store.delete_credential(service, "byok_api_key_groq").error(), kNoEntryError);
  EXPECT_EQ(later.get_password(service, "byok_api_key_openai").value_or("?"), "sk-other");

  // Bytes that are not UTF-8 can be stored; it is reading them back as a password that fails.
  ASSERT_TRUE(store.set_password(service, "binary", std::string("\xff\xfe", 2)).ok());
  EXPECT_EQ(store.get_password(service, "binary").error(), "Data is not UTF-8 encoded");
  // The explicit length 3 keeps the NUL inside the string; a plain literal would end at "a".
  EXPECT_EQ(store.set_password(service, std::string("a\0b", 3), "v").error(),
            "Attribute user is invalid: contains a NUL character");
}

TEST(SecretServiceKeyring, SecretsPersistOnARealKeyring) {
  // Without this branch the inner run would start another inner run, and so on.
  if (std::getenv("PELU_KEYRING_CHILD")) {
    check_store_on_keyring();
    return;
  }
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon") || !on_path("timeout")) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed";
  }
  // This test again, in a session bus of its own with an unlocked keyring
  // whose files live in a temporary home.
  testing::TempDir home;
  // Resolved here because inside the shell the link would name the shell instead of this test.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The outer shell gets this in single quotes, so "$0" stays unexpanded until the inner sh sets
  // it to the test program's path. The script itself must therefore hold no single quote.
  std::string script =
      "printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
      "exec \"$0\" --gtest_filter=SecretServiceKeyring.SecretsPersistOnARealKeyring";
  std::string command = "HOME='" + home.path().string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                        "' XDG_RUNTIME_DIR='" + home.path().string() +
                        "' PELU_KEYRING_CHILD=1 timeout 60 dbus-run-session -- sh -c '" + script + "' '" + self +
                        "' 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), child)) output.append(buffer.data(), n);
  int status = ::pclose(child);
  // A skipped inner run also exits with 0, so this comes before the status check.
  if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // A filter that matches no test also exits with 0; the count proves that one really ran.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace pelu::platform::linux_desktop
#endif
