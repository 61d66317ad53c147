// Known secret values through the main roads: an own-key translation and key
// test against a provider that fails and quotes the key, the hosted proxy
// with a session token that fails and quotes it, a sign-in deep link handed
// over by a second start, and the recent logs that a support message then
// carries, with the keys and the token kept in the settings and the
// credential store. None of the secrets may appear in the day's log file, on
// standard output or standard error, in an answer's error text or in the
// logs handed to the support message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "commands/ai_commands.h"
#include "logging.h"
#include "platform/credentials.h"
#include "second_instance.h"
#include "support/headless_app.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace pelu {
namespace {

constexpr const char* kApiKey = "sk-proj-Secret4ApiKey9Zq7Xw3Vv8Uu2Tt6Ss1Rr5";
constexpr const char* kSessionToken =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJzZWNyZXQtdXNlciJ9.Zm9vYmFyU2VjcmV0U2lnbmF0dXJlMTIz";
constexpr const char* kRefreshToken = "rt-Secret7Refresh3Token5Value1Kp9Lm2";
constexpr const char* kAnonKey = "anon-Secret2Anon8Key4Value6Qw1Er3";

// Standard output and standard error go to files while it lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::filesystem::path& folder)
      : out_path_(folder / "stdout"), err_path_(folder / "stderr") {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(out);
    ::close(err);
  }
  // Restores both and answers what was written: stdout, then stderr.
  std::pair<std::string, std::string> finish() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    return {testing::read_file_text(out_path_), testing::read_file_text(err_path_)};
  }

 private:
  std::filesystem::path out_path_, err_path_;
  int saved_out_ = -1, saved_err_ = -1;
};

TEST(Secrets, NoSecretOfTheMainRoadsReachesTheLogTheConsoleOrAnError) {
  test::LoopbackServer provider;  // an own-key provider that quotes the key back
  provider.answer(401, std::string(R"({"error":{"message":"Incorrect API key provided: )") + kApiKey +
                           R"(. You can find your API key at https://platform.invalid/keys?key=)" + kApiKey +
                           R"("}})");
  test::LoopbackServer proxy;  // the hosted proxy, quoting the token back
  proxy.answer(401, std::string(R"({"error":"JWT expired: )") + kSessionToken + R"("})");

  testing::HeadlessApp app;
  ai::ProviderEndpoints endpoints;
  endpoints.openai = endpoints.deepseek = endpoints.gemini = endpoints.groq = endpoints.mistral =
      endpoints.openrouter = endpoints.zhipu = provider.base_url();
  commands::register_ai_service_state(app.app(), endpoints);
  app.app().manage<platform::CredentialStore>(std::make_shared<platform::MemoryCredentialStore>());
  ASSERT_TRUE(app.start().ok());
  testing::TempDir captured;

  std::vector<shell::headless::Answer> answers;
  shell::headless::Answer support_logs;
  std::string log_text;
  std::pair<std::string, std::string> console;
  {
    auto guard = logging::init_logging(app.app());
    CapturedOutput output(captured.path());
    answers.push_back(app.invoke("save_secure_token", {{"key", "byok_api_key_openai"}, {"value", kApiKey}}, "settings"));
    Json base = {{"text", "Hello"},         {"sourceLang", "Auto"},         {"targetLang", "French"},
                 {"userLang", "English"},   {"sessionToken", kSessionToken}, {"supabaseUrl", proxy.base_url()},
                 {"supabaseAnonKey", kAnonKey}, {"characterLimit", 5000}};
    Json own_key = base;
    own_key["byokEnabled"] = true;
    own_key["byokProvider"] = "openai";
    own_key["byokApiKey"] = kApiKey;
    answers.push_back(app.invoke("translate_text", own_key));
    Json explain = own_key;
    explain["insightLang"] = "English";
    answers.push_back(app.invoke("explain_text", explain));
    answers.push_back(app.invoke("test_byok_key", {{"provider", "openai"}, {"apiKey", kApiKey}, {"model", nullptr}}));
    for (const char* name : {"openai", "gemini", "mistral"}) {
      answers.push_back(app.invoke("test_byok_key", {{"provider", name}, {"apiKey", kApiKey}}));
    }
    answers.push_back(app.invoke("translate_text", base));
    answers.push_back(app.invoke(
        "translate_screen_batch",
        {{"segments", Json::array({Json::array({"1", "Hi"})})}, {"targetLang", "French"}, {"sourceLang", "Auto"},
         {"sessionToken", kSessionToken}, {"supabaseUrl", proxy.base_url()}, {"supabaseAnonKey", kAnonKey}}));
    // A sign-in link handed over by a second start.
    const std::string link = std::string("pelu://auth-callback#access_token=") + kSessionToken +
                             "&refresh_token=" + kRefreshToken + "&type=signup";
    handle_second_instance(app.app(), {"/usr/bin/pelu", link}, "/home/user");
    app.shell->drain();
    // A support message with logs: the settings window takes the recent logs
    // (a line of its own in them, so that the reading is seen to work).
    logging::info("pelu_lib::support", "support message with logs");
    if (guard) guard->flush();
    support_logs = app.invoke("read_recent_logs", Json::object(), "settings");
    if (guard) guard->flush();
    console = output.finish();
    log_text = testing::read_file_text(logging::resolve_log_folder(app.app()) / logging::log_file_name(std::chrono::system_clock::now()));
  }

  ASSERT_GE(provider.request_count(), 4u);  // the roads really reached the fakes
  ASSERT_GE(proxy.request_count(), 2u);
  ASSERT_TRUE(answers.front().ok) << answers.front().value.dump();  // the key is kept
  for (std::size_t i = 1; i < answers.size(); ++i) {
    ASSERT_FALSE(answers[i].ok) << answers[i].value.dump();
  }
  ASSERT_TRUE(support_logs.ok && support_logs.value.is_string()) << support_logs.value.dump();
  const std::string support_text = support_logs.value.get<std::string>();
  EXPECT_EQ(support_text, log_text);  // the day's lines, as they were written
  EXPECT_NE(support_text.find("support message with logs"), std::string::npos) << support_text;
  EXPECT_NE(console.first.find("Single Instance triggered"), std::string::npos) << console.first;
  for (const char* secret : {kApiKey, kSessionToken, kRefreshToken, kAnonKey}) {
    EXPECT_EQ(log_text.find(secret), std::string::npos) << "log: " << log_text;
    EXPECT_EQ(support_text.find(secret), std::string::npos) << "support logs: " << support_text;
    EXPECT_EQ(console.first.find(secret), std::string::npos) << "stdout: " << console.first;
    EXPECT_EQ(console.second.find(secret), std::string::npos) << "stderr: " << console.second;
    for (const auto& answer : answers) {
      EXPECT_EQ(answer.value.dump().find(secret), std::string::npos) << answer.value.dump();
    }
  }
}

}  // namespace
}  // namespace pelu
