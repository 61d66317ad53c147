/*
 * Drives the AI proxy client against loopback servers: a test scripts a reply, sends an action
 * through a typed call such as translate or through send_proxy_request, then compares the recorded
 * request and the returned Result. Stderr is checked as well, because a failure has two outputs: a
 * message for the user in the Result and one redacted line in the log. Each stderr capture has to
 * be closed before the next one starts. The expected bodies are exact text, so JSON key order and
 * spacing count as behaviour.
 */
#include "ai/supabase_proxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/reply_limits.h"
#include "core/redact.h"
#include "support/flood_server.h"
#include "support/loopback_server.h"

namespace pelu::ai {
namespace {

using test::LoopbackServer;

// The defaults form a complete configuration, so a test passes only what it varies; "HW" and
// "gemini-3" reappear in the expected bodies. Token comes before anon key here, but the
// constructor takes them the other way round, and since both are strings a swap would still
// compile.
std::shared_ptr<SupabaseProxy> make_proxy(const std::string& url, std::string token = "tok",
                                          std::string anon_key = "anon",
                                          std::shared_ptr<HttpClient> http = nullptr) {
  return std::make_shared<SupabaseProxy>(url, std::move(anon_key), std::move(token), "HW", "gemini-3",
                                         std::move(http));
}

TEST(SupabaseProxy, MissingConfigurationSendsNothing) {
  LoopbackServer server;
  const std::string missing(kProxyConfigurationMissing);
  // The first proxy lacks the URL and the second lacks the anon key; either gap alone must stop
  // all five calls.
  for (const auto& proxy : {make_proxy("", "tok", "anon"), make_proxy(server.base_url(), "tok", "")}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(proxy->translate("t", "auto", "French", "English", std::nullopt, std::nullopt).error(),
              missing);
    EXPECT_EQ(proxy->explain("t", "French", "English", std::nullopt, std::nullopt, std::nullopt).error(),
              missing);
    EXPECT_EQ(proxy->suggest("t", "u", "French", "English", std::nullopt, std::nullopt).error(), missing);
    EXPECT_EQ(proxy->lookup("w", "c", "French", "English").error(), missing);
    EXPECT_EQ(send_proxy_request(*proxy, Json{{"action", "ocr"}}).error(), missing);
    // A missing configuration is reported only through the Result; nothing may reach the log.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  // Only the second proxy knows this server's address, so it is the one that could have raised the
  // count.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(SupabaseProxy, OperationsSendTheirActionObjects) {
  LoopbackServer server;
  // The result is a JSON string that itself holds JSON. The caller gets the inner text with one
  // level of escaping removed, not a parsed object.
  server.answer(200, R"({"result":"{\"translation\":\"Salut\"}"})");
  // Trailing slashes must be dropped before the path is joined: the target below is
  // "/functions/v1/ai-proxy", not "///functions/v1/ai-proxy".
  auto proxy = make_proxy(server.base_url() + "//");

  // An empty tone and an absent prompt are different inputs: the body below carries "tone":"" but
  // "customPrompt":null. The spaces around "Hi" must survive too.
  auto answer = proxy->translate(" Hi ", "auto", "French", "English", "", std::nullopt);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, R"({"translation":"Salut"})");
  auto request = server.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/functions/v1/ai-proxy");
  EXPECT_EQ(request.header("apikey"), "anon");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  // The whole body is compared, so reordering the fields in the client fails here. hardware_id
  // comes last because it is appended when the action is sent.
  EXPECT_EQ(
      request.body,
      R"({"action":"translate","text":" Hi ","sourceLang":"auto","targetLang":"French","userLang":"English",)"
      R"("modelId":"gemini-3","isJson":true,"tone":"","customPrompt":null,"hardware_id":"HW"})");

  ASSERT_TRUE(proxy->explain("Bonjour", "French", "English", std::nullopt, "casual", " mine ").ok());
  EXPECT_EQ(
      server.last_request().body,
      R"({"action":"explain","text":"Bonjour","targetLang":"French","userLang":"English","modelId":"gemini-3",)"
      R"("hazardContext":null,"isJson":true,"tone":"casual","customPrompt":" mine ","hardware_id":"HW"})");

  ASSERT_TRUE(proxy->explain("Bonjour", "French", "English", "slang", std::nullopt, std::nullopt).ok());
  EXPECT_NE(server.last_request().body.find(R"("hazardContext":"slang")"), std::string::npos);

  ASSERT_TRUE(proxy->suggest("Hello", "Bonjour", "French", "English", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(
      server.last_request().body,
      R"({"action":"suggest","text":"Hello","targetText":"Bonjour","targetLang":"French","userLang":"English",)"
      R"("modelId":"gemini-3","isJson":true,"tone":null,"customPrompt":null,"hardware_id":"HW"})");

  // Lookup has no tone or customPrompt keys at all, not even as null, while an empty context is
  // still sent as "".
  ASSERT_TRUE(proxy->lookup("chat", "", "French", "English").ok());
  EXPECT_EQ(server.last_request().body,
            R"({"action":"lookup","text":"chat","context":"","targetLang":"French","userLang":"English",)"
            R"("modelId":"gemini-3","isJson":true,"hardware_id":"HW"})");
}

TEST(SupabaseProxy, AuthorizationOnlyForARealToken) {
  LoopbackServer server;
  server.answer(200, R"({"result":"x"})");
  struct Case {
    std::string token;
    std::string authorization;
  };
  // Only an empty token and the exact lower-case "guest" suppress the header. "Guest" differs in
  // case and is sent as an ordinary bearer token.
  const Case cases[] = {
      {"", "<absent>"}, {"guest", "<absent>"}, {"Guest", "Bearer Guest"}, {"eyJ.tok", "Bearer eyJ.tok"}};
  for (const Case& c : cases) {
    auto proxy = make_proxy(server.base_url(), c.token);
    ASSERT_TRUE(send_proxy_request(*proxy, Json{{"action", "translate"}}).ok());
    EXPECT_EQ(server.last_request().header("Authorization"), c.authorization) << "token [" << c.token << "]";
  }
  std::vector<std::string> names;
  for (const auto& header : build_proxy_request(*make_proxy("https://x", "t"), Json::object()).headers) {
    names.push_back(header.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"apikey", "Content-Type", "Authorization"}));
}

TEST(SupabaseProxy, HardwareIdReplacedInPlaceOrAppended) {
  LoopbackServer server;
  server.answer(200, R"({"result":"x"})");
  auto proxy = make_proxy(server.base_url());
  // Filled key by key to put hardware_id in the middle. The old value must be overwritten at that
  // position, whereas the next action, which has no such key, gets it at the end.
  Json action = Json::object();
  action["action"] = "ocr";
  action["hardware_id"] = "old";
  action["image"] = "b64";
  ASSERT_TRUE(send_proxy_request(*proxy, action).ok());
  EXPECT_EQ(server.last_request().body, R"({"action":"ocr","hardware_id":"HW","image":"b64"})");

  ASSERT_TRUE(
      send_proxy_request(*proxy, Json{{"action", "translate-screen"}, {"segments", Json::array()}}).ok());
  EXPECT_EQ(server.last_request().body, R"({"action":"translate-screen","segments":[],"hardware_id":"HW"})");

  // An array has no place for a hardware id, so it goes out unchanged instead of being wrapped or
  // rejected.
  ASSERT_TRUE(send_proxy_request(*proxy, Json::array({1, 2})).ok());
  EXPECT_EQ(server.last_request().body, "[1,2]");
}

TEST(SupabaseProxy, ResultIsTextOrCompactJson) {
  struct Case {
    std::string reply;
    std::string expected;
  };
  // Strings come back verbatim, with their spaces and code fences. Other values become compact
  // JSON in their original key order, "b" before "a". A reply without a result, or one that is not
  // an object, gives the text "null" and still counts as success, and an error field beside a
  // result is ignored.
  const Case cases[] = {
      {R"({"result":"  ```json{}``` "})", "  ```json{}``` "},
      {R"({"result":{"b":1,"a":[true,null]}})", R"({"b":1,"a":[true,null]})"},
      {R"({"result":[1,"x"]})", R"([1,"x"])"},
      {R"({"result":5,"error":"ignored on success"})", "5"},
      {R"({"result":null})", "null"},
      {"{}", "null"},
      {"[]", "null"},
      {R"("text")", "null"},
  };
  LoopbackServer server;
  auto proxy = make_proxy(server.base_url());
  for (const Case& c : cases) {
    server.answer(200, c.reply);
    auto answer = send_proxy_request(*proxy, Json{{"action", "translate"}});
    ASSERT_TRUE(answer.ok()) << c.reply << ": " << answer.error();
    EXPECT_EQ(*answer, c.expected) << c.reply;
  }
}

TEST(SupabaseProxy, OverlongResultsAreCutOnACharacterBoundaryWithTheNote) {
  const std::string note(kAnswerCutNote);
  const std::string wide = "\xF0\x9F\x98\x80";  // four bytes
  std::string long_wide;
  long_wide.reserve(4u << 20);
  // 1,048,576 characters of four bytes make 4,194,304 bytes. The JSON around them pushes the reply
  // slightly past 4 MiB, so the default client has to accept more than that.
  for (std::size_t i = 0; i < (1u << 20); ++i) long_wide += wide;  // 4 MB
  // The limit counts characters, not bytes, so the kept part is four times kAiAnswerLimit bytes
  // long. A cut by bytes would keep only a quarter of it.
  const std::string kept_wide = long_wide.substr(0, kAiAnswerLimit * wide.size());
  std::string list = "[";  // 2 MB as compact JSON
  // Each element with its comma takes five bytes: 419,430 of them plus the opening bracket give
  // 2,097,151 bytes. The last comma then becomes the closing bracket, which keeps the list valid.
  for (std::size_t i = 0; i < (2u << 20) / 5; ++i) list += "\"ab\",";
  list.back() = ']';
  struct Case {
    std::string reply;
    std::string expected;
  };
  // A result of exactly the limit is returned whole and without the note; longer ones get the
  // prefix plus the note. The array is cut after being turned into text, so what remains of it is
  // no longer valid JSON.
  const Case cases[] = {
      {Json{{"result", std::string(kAiAnswerLimit, 'x')}}.dump(), std::string(kAiAnswerLimit, 'x')},
      {Json{{"result", std::string(1u << 20, 'x')}}.dump(), std::string(kAiAnswerLimit, 'x') + note},
      {Json{{"result", long_wide}}.dump(), kept_wide + note},
      {R"({"result":)" + list + "}", list.substr(0, kAiAnswerLimit) + note},
  };
  LoopbackServer server;
  auto proxy = make_proxy(server.base_url());
  for (const Case& c : cases) {
    server.answer(200, c.reply);
    auto answer = send_proxy_request(*proxy, Json{{"action", "translate"}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->size(), c.expected.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing huge strings; the size check
    // above still gives a readable hint.
    EXPECT_TRUE(*answer == c.expected);
  }
  // The value road (the cloud OCR's) gets the same cut text.
  server.answer(200, Json{{"result", long_wide}}.dump());
  auto value = send_proxy_request_value(*proxy, Json{{"action", "ocr"}});
  ASSERT_TRUE(value.ok()) << value.error();
  // get_ref throws on a value of another type, so the type is asserted first.
  ASSERT_TRUE(value->is_string());
  EXPECT_TRUE(value->get_ref<const std::string&>() == kept_wide + note);
}

TEST(SupabaseProxy, FailuresAreLoggedRedactedAndReturnedForTheUser) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string error;
    std::string log;  // the whole line, or a prefix when it ends with ": "
  };
  // Carries a backend address in the reply body, so the loop below can check that it does not leak
  // into the log.
  const std::string html = "<html>Bad gateway at https://abc.supabase.co/functions/v1/ai-proxy</html>";
  // A body that does not parse fails as unavailable whatever its status, as the 502 and 200 cases
  // show. The 422 text reaches the user trimmed with its tab kept, while the log turns the tab
  // into a space. A 400 text holding a key is replaced by the generic message. An error that is
  // not a string, or a reply that is not an object, leaves the log detail empty. The last body is
  // balanced JSON, 200,000 arrays deep, and must end as a parse error.
  const Case cases[] = {
      {401, R"({"error":"JWT expired eyJhbGciOiJIUzI1NiJ9"})", "application/json",
       std::string(redact::kSessionExpiredMessage), "ai-proxy non-success (401): JWT expired [redacted]\n"},
      {429, R"({"error":"slow"})", "application/json", std::string(redact::kRateLimitMessage),
       "ai-proxy non-success (429): slow\n"},
      {502, html, "text/html", std::string(redact::kServiceUnavailableMessage),
       "ai-proxy json parse failed: Proxy JSON Error (502 Bad Gateway): error decoding response body: "},
      {200, "oops", "text/plain", std::string(redact::kServiceUnavailableMessage),
       "ai-proxy json parse failed: Proxy JSON Error (200 OK): error decoding response body: "},
      {422, R"({"error":"  Text is\ttoo long  "})", "application/json", "Text is\ttoo long",
       "ai-proxy non-success (422): Text is too long\n"},
      {400, R"({"error":"bad key sk-abcdefghijklmnopqrstuvwxyz0123456789ABCD"})", "application/json",
       std::string(redact::kGenericErrorMessage), "ai-proxy non-success (400): bad key [redacted]\n"},
      {400, R"({"error":{"message":"nested"}})", "application/json", std::string(redact::kGenericErrorMessage),
       "ai-proxy non-success (400): \n"},
      {404, "[]", "application/json", std::string(redact::kGenericErrorMessage), "ai-proxy non-success (404): \n"},
      {200, R"({"result":)" + std::string(200000, '[') + std::string(200000, ']') + "}", "application/json",
       std::string(redact::kServiceUnavailableMessage),
       "ai-proxy json parse failed: Proxy JSON Error (200 OK): error decoding response body: "},
  };
  LoopbackServer server;
  // One proxy serves all the cases, so a failed reply must leave it usable for the next.
  auto proxy = make_proxy(server.base_url());
  for (const Case& c : cases) {
    server.answer(c.status, c.body, c.content_type);
    ::testing::internal::CaptureStderr();
    auto result = proxy->translate("t", "auto", "French", "English", std::nullopt, std::nullopt);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result.ok()) << c.body;
    EXPECT_EQ(result.error(), c.error) << c.body;
    // After this prefix comes the parser's own wording, which is not pinned; only the absence of
    // the host and the single line are.
    if (c.log.ends_with(": ")) {
      EXPECT_TRUE(log.starts_with(c.log)) << log;
      EXPECT_EQ(log.find("supabase.co"), std::string::npos) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    } else {
      EXPECT_EQ(log, c.log) << c.body;
    }
  }
}

TEST(SupabaseProxy, SendFailuresGiveTheNetworkMessage) {
  ::testing::internal::CaptureStderr();
  auto refused = send_proxy_request(*make_proxy(test::refused_base_url()), Json{{"action", "translate"}});
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string(redact::kNetworkErrorMessage));
  EXPECT_TRUE(log.starts_with("ai-proxy send failed: error sending request for url [redacted] ")) << log;
  // Replacing the host alone would not do: the function path must be gone from the log as well.
  EXPECT_EQ(log.find("/functions/v1/"), std::string::npos) << log;

  LoopbackServer server;
  server.stall(LoopbackServer::Mode::StallBeforeHead);
  // The server accepts the request but sends no response head, so the 300 ms timeout is what ends
  // the call.
  auto quick = std::make_shared<HttpClient>(HttpClientOptions{std::chrono::milliseconds(300), true});
  ::testing::internal::CaptureStderr();
  auto stalled =
      send_proxy_request(*make_proxy(server.base_url(), "tok", "anon", quick), Json{{"action", "x"}});
  log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), std::string(redact::kNetworkErrorMessage));
  EXPECT_TRUE(log.starts_with("ai-proxy send failed: ")) << log;

  // A backend URL that is no URL at all cannot be sent to.
  ::testing::internal::CaptureStderr();
  // Without a scheme the request fails while being built. The result is the network message, not
  // the insecure-URL one that a well-formed http address to a remote host gets.
  auto malformed = send_proxy_request(*make_proxy("abc.supabase.co"), Json{{"action", "x"}});
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(malformed.error(), std::string(redact::kNetworkErrorMessage));
  EXPECT_EQ(log,
            "ai-proxy send failed: error sending request for url [redacted] builder error: invalid URL\n");

  // A token that would split the header line is refused before sending.
  ::testing::internal::CaptureStderr();
  auto injected =
      send_proxy_request(*make_proxy(server.base_url(), "tok\r\nX-Evil: 1"), Json{{"action", "x"}});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(injected.error(), std::string(redact::kNetworkErrorMessage));
  EXPECT_EQ(server.request_count(), 1u);  // only the stalled request
}

// A reply beyond the client's limit fails as a reply that could not be read,
// as it arrives and with little memory used; one of just the limit is read.
TEST(SupabaseProxy, RepliesBeyondTheLimitAreRefusedAsTheyArrive) {
  // This is the 4194304 in the expected log text below; change both together.
  constexpr std::uint64_t kLimit = 4 * 1024 * 1024;
  test::FloodServer server(R"({"result":"Salut"})");
  // The 60-second timeout leaves time for the size limit to end the transfer; a timeout would give
  // a different error.
  auto http = std::make_shared<HttpClient>(
      HttpClientOptions{std::chrono::milliseconds(60'000), true, std::nullopt, kLimit});
  for (const std::string& road : test::FloodServer::over(kLimit)) {
    SCOPED_TRACE(road);
    // Assigned inside the measured lambda and read after it, hence the optional.
    std::optional<Result<std::string>> result;
    ::testing::internal::CaptureStderr();
    const std::uint64_t growth = test::peak_memory_growth([&] {
      result = send_proxy_request(*make_proxy(server.base_url() + road, "tok", "anon", http),
                                  Json{{"action", "x"}});
    });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error(), std::string(redact::kServiceUnavailableMessage));
    EXPECT_NE(log.find("error reading response body: response body larger than 4194304 bytes"),
              std::string::npos)
        << log;
    // The ceiling is 16 × 4 MiB = 64 MiB, which leaves room for buffers and allocator overhead.
    EXPECT_LT(growth, 16 * kLimit);
  }
  for (const std::string& road : test::FloodServer::at(kLimit)) {
    auto result =
        send_proxy_request(*make_proxy(server.base_url() + road, "tok", "anon", http), Json{{"action", "x"}});
    ASSERT_TRUE(result.ok()) << road << ": " << result.error();
    EXPECT_EQ(*result, "Salut");
  }
}

TEST(SupabaseProxy, OnlyHttpsOrLoopbackBackendsReceiveTheSession) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://abc.supabase.co", true},
      {"HTTPS://abc.supabase.co/", true},
      {"http://127.0.0.1:54321", true},
      {"http://127.8.9.10", true},
      {"http://[::1]:8000", true},
      {"http://localhost:54321", true},
      {"http://LocalHost", true},
      {"http://abc.supabase.co", false},
      {"http://127.0.0.1.example.com", false},
      {"http://localhost.example.com", false},
      {"http://example.com#@127.0.0.1", false},
      {"ftp://abc.supabase.co", false},
      {"abc.supabase.co", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_backend_url(c.url), c.allowed) << c.url;

  ::testing::internal::CaptureStderr();
  // Shows that the rule is enforced on a real call and not just by the helper. The refusal has its
  // own user message, and its log line does not repeat the URL.
  auto refused = make_proxy("http://abc.supabase.co")
                     ->translate("t", "", "French", "English", std::nullopt, std::nullopt);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string(kProxyInsecureUrl));
  EXPECT_EQ(log, "ai-proxy send refused: the backend URL is not https\n");
}

TEST(SupabaseProxy, FactoriesKeepTheSettings) {
  // "default" is the model id here, and the "guest" token is stored as given; it is left out only
  // when the headers are built.
  auto provider = create_proxy_provider("default", BackendSettings{"https://b", "anon", "guest"}, "machine");
  auto* proxy = dynamic_cast<SupabaseProxy*>(provider.get());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->backend_url(), "https://b");
  EXPECT_EQ(proxy->anon_key(), "anon");
  EXPECT_EQ(proxy->session_token(), "guest");
  EXPECT_EQ(proxy->hardware_id(), "machine");
  EXPECT_EQ(proxy->model_id(), "default");
  EXPECT_EQ(proxy->http_client().options().timeout, kAiRequestTimeout);
}

}  // namespace
}  // namespace pelu::ai
