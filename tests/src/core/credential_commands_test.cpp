/*
 * Sends the secure storage commands through the real dispatcher, as a window would, and compares
 * the answers with what an in-memory store holds. The fixture shares that store with the shell, so
 * a test can fill it or look into it without going through a command. The label passed with a call
 * stands for the calling window and decides whether the store may be reached at all.
 */
#include "commands/credential_commands.h"

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "platform/credentials.h"
#include "platform/machine_id.h"
#include "support/core_fakes.h"

namespace pelu {
namespace {

using shell::headless::Answer;

struct CredentialCommands : ::testing::Test {
  void SetUp() override {
    shell::Builder builder;
    // Without this handler the calls would not reach the command code under test.
    builder.invoke_handler = commands::dispatch_command;
    shell = testing::core_shell(std::move(builder));
    // The shell gets the same store object the fixture keeps, so direct reads see what the
    // commands wrote.
    shell->app().manage<platform::CredentialStore>(store);
    ASSERT_TRUE(shell->start().ok());
  }
  Answer invoke(const std::string& command, Json args, const std::string& label = "main") {
    return shell->invoke_and_wait(label, command, std::move(args));
  }

  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  std::unique_ptr<shell::headless::HeadlessShell> shell;
};

TEST_F(CredentialCommands, SaveGetReplaceDelete) {
  // A failed command carries its error text in the same value field that holds the result of a
  // successful one.
  EXPECT_EQ(invoke("get_secure_token", {{"key", "byok_api_key_groq"}}).value,
            Json("No matching entry found in secure storage"));
  Answer saved = invoke("save_secure_token", {{"key", "byok_api_key_groq"}, {"value", "gsk-1"}});
  EXPECT_TRUE(saved.ok);
  EXPECT_TRUE(saved.value.is_null());
  // Saving under an existing key replaces the value without an error; the reads below see only
  // "gsk-2".
  ASSERT_TRUE(invoke("save_secure_token", {{"key", "byok_api_key_groq"}, {"value", "gsk-2"}}).ok);
  Answer read = invoke("get_secure_token", {{"key", "byok_api_key_groq"}});
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.value, Json("gsk-2"));
  // Entries are filed under the fixed service name "pelu-desktop", with the command's key as the
  // account.
  EXPECT_EQ(store->get_password("pelu-desktop", "byok_api_key_groq").value(), "gsk-2");

  Answer deleted = invoke("delete_secure_token", {{"key", "byok_api_key_groq"}});
  EXPECT_TRUE(deleted.ok);
  EXPECT_TRUE(deleted.value.is_null());
  // Deleting what is not there also answers null.
  Answer again = invoke("delete_secure_token", {{"key", "byok_api_key_groq"}});
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.value.is_null());
  EXPECT_FALSE(invoke("get_secure_token", {{"key", "byok_api_key_groq"}}).ok);
}

// An own key is stored as the provider knows it, whatever blanks came with
// the paste; other entries are stored as given.
TEST_F(CredentialCommands, OwnKeysAreSavedWithoutTheBlanksAroundThem) {
  const struct {
    std::string key, value, stored;
  } cases[] = {
      {"byok_api_key_groq", "gsk_abc123 ", "gsk_abc123"},
      {"byok_api_key_openai", " \t sk-proj-x\r\n", "sk-proj-x"},
      {"byok_api_key_mistral", "\u00a0key\u3000", "key"},  // no-break and ideographic spaces
      {"byok_api_key_zhipu", "id.secret", "id.secret"},
      {"byok_api_key_gemini", "   ", ""},
      {"session_token", " kept as given ", " kept as given "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(invoke("save_secure_token", {{"key", c.key}, {"value", c.value}}).ok) << c.key;
    // Reading the store directly shows that blanks are cut when saving, not when reading. The
    // blank-only key is still saved, as an empty entry, while "session_token" keeps its spaces
    // because it is not an own key.
    EXPECT_EQ(store->get_password("pelu-desktop", c.key).value(), c.stored) << c.key;
  }
}

TEST_F(CredentialCommands, MissingArgumentStoresNothing) {
  Answer answer = invoke("save_secure_token", {{"key", "k"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json("invalid args `value` for command `save_secure_token`: command save_secure_token missing required key value"));
  EXPECT_FALSE(store->get_password("pelu-desktop", "k").ok());
  // A number is refused as a key; it is not turned into the text "5".
  EXPECT_FALSE(invoke("get_secure_token", {{"key", 5}}).ok);
}

TEST_F(CredentialCommands, OnlyWindowsThatKeepKeysReachTheStore) {
  // The entry is put in place first, so a refused window is turned away from a key that exists and
  // the error cannot come from a missing one.
  ASSERT_TRUE(store->set_password("pelu-desktop", "byok_api_key_openai", "sk-live").ok());
  for (const char* label : {"main", "settings", "history"}) {
    Answer answer = invoke("get_secure_token", {{"key", "byok_api_key_openai"}}, label);
    EXPECT_TRUE(answer.ok) << label;
  }
  for (const char* label : {"flyout", "sniper", "screen-translate", "updater"}) {
    // Saving and deleting are tried as well as reading, since a page that could only write might
    // still overwrite or remove a key.
    for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
             {"get_secure_token", {{"key", "byok_api_key_openai"}}},
             {"save_secure_token", {{"key", "byok_api_key_openai"}, {"value", "x"}}},
             {"delete_secure_token", {{"key", "byok_api_key_openai"}}}}) {
      Answer answer = invoke(command, args, label);
      EXPECT_FALSE(answer.ok) << label << " " << command;
      EXPECT_EQ(answer.value, Json("command " + command + " is refused to window `" + label +
                                   "`: its page has no access to secure storage"));
    }
  }
  // The unchanged value shows that the refused saves and deletes stopped before the store, not
  // just that they answered with an error.
  EXPECT_EQ(store->get_password("pelu-desktop", "byok_api_key_openai").value(), "sk-live");
  // The machine identifier is not a secret: every window may ask.
  EXPECT_TRUE(invoke("get_hardware_id", Json::object(), "flyout").ok);
}

TEST_F(CredentialCommands, NoStoreIsReportedAsUnreachable) {
  // Replaces the store set up by the fixture with none, so the command has to cope with a null
  // store while the shell runs.
  shell->app().manage<platform::CredentialStore>(nullptr);
  Answer answer = invoke("get_secure_token", {{"key", "k"}});
  EXPECT_FALSE(answer.ok);
  // rfind with position 0 tests for a prefix; the reason after the colon is left open.
  EXPECT_EQ(answer.value.get<std::string>().rfind("Couldn't access platform secure storage: ", 0), 0u);
}

TEST_F(CredentialCommands, HardwareIdIsTheMachineIdDigest) {
  Answer answer = invoke("get_hardware_id", Json::object());
  EXPECT_TRUE(answer.ok);
  // The identifier differs between machines, so the answer is compared with the function's own
  // result instead of a fixed text.
  EXPECT_EQ(answer.value, Json(platform::get_machine_id()));
}

}  // namespace
}  // namespace pelu
