/*
 * Runs the own-key AI providers against local servers and checks both ends of a call: the request
 * that arrives and the answer or error text that comes back. An operation such as translate builds
 * its prompts, send_chat_request wraps them in the JSON of the service, and the reply is reduced
 * to trimmed text without code fences. The loopback server repeats one prepared answer and
 * remembers the last request, so answer() must come before a call and last_request() right after
 * it. The last tests cover the fence stripper and the HTTP helpers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai/chat.h"
#include "ai/deepseek.h"
#include "ai/gemini.h"
#include "ai/groq.h"
#include "ai/http_client.h"
#include "ai/mistral.h"
#include "ai/mod.h"
#include "ai/openai.h"
#include "ai/openrouter.h"
#include "ai/prompts.h"
#include "ai/reply_limits.h"
#include "ai/zhipu.h"
#include "support/flood_server.h"
#include "support/loopback_server.h"

namespace pelu::ai {
namespace {

using test::LoopbackServer;

// The base replaces the address of the service. A name that is not listed gives Gemini, unlike
// create_byok_provider, which falls back to Groq. Without an http argument the provider gets a new
// client with the usual AI options.
std::shared_ptr<ByokProvider> make_provider(const std::string& name, const std::string& base,
                                            std::string key = "KEY", std::string model = "MODEL",
                                            std::shared_ptr<HttpClient> http = nullptr) {
  ByokClient client{std::move(key), std::move(model), http ? std::move(http) : build_ai_http_client()};
  if (name == "openai") return std::make_shared<OpenAiProvider>(std::move(client), base);
  if (name == "deepseek") return std::make_shared<DeepSeekProvider>(std::move(client), base);
  if (name == "groq") return std::make_shared<GroqProvider>(std::move(client), base);
  if (name == "zhipu") return std::make_shared<ZhipuProvider>(std::move(client), base);
  if (name == "mistral") return std::make_shared<MistralProvider>(std::move(client), base);
  if (name == "openrouter")
    return std::make_shared<OpenRouterProvider>(std::move(client), base, "https://site.test");
  return std::make_shared<GeminiProvider>(std::move(client), base);
}

std::vector<std::string> header_names(const HttpRequest& request) {
  std::vector<std::string> names;
  for (const HttpHeader& header : request.headers) names.push_back(header.name);
  return names;
}

// The content is inserted as raw JSON, so a string must bring its own quotes and escapes, and null
// or 42 can be passed to test content that is no string.
std::string completion(const std::string& content_json) {
  return R"({"choices":[{"message":{"role":"assistant","content":)" + content_json + "}}]}";
}

// What differs between the chat-style services. The header names are compared as a vector, so
// their order counts; temperature tells whether the body has that field at all.
struct ChatCase {
  std::string name;
  std::string display;
  std::string path;
  bool temperature;
  std::vector<std::string> headers;
};

// Gemini has tests of its own, since its path, body and way of passing the key differ. The table
// is a static local, so the returned reference stays valid after the call.
const std::vector<ChatCase>& chat_cases() {
  static const std::vector<ChatCase> cases = {
      {"openai", "OpenAI", "/v1/chat/completions", true, {"Authorization", "Content-Type"}},
      {"deepseek", "DeepSeek", "/chat/completions", true, {"Authorization", "Content-Type"}},
      {"groq", "Groq", "/openai/v1/chat/completions", false, {"Authorization", "Content-Type"}},
      {"zhipu", "ZhipuAI", "/api/paas/v4/chat/completions", false, {"Authorization", "Content-Type"}},
      {"mistral", "Mistral", "/v1/chat/completions", false, {"Authorization", "Content-Type"}},
      {"openrouter",
       "OpenRouter",
       "/api/v1/chat/completions",
       false,
       {"Authorization", "Content-Type", "HTTP-Referer", "X-Title"}},
  };
  return cases;
}

TEST(ChatProviders, SendTheRequestOfEachProvider) {
  LoopbackServer server;
  // The answer is fenced and ends in a newline, so the comparison below also shows that fences and
  // outer white space are stripped for each provider.
  server.answer(200, completion(R"("```json\n{\"translation\":\"Salut\"}\n```\n")"));
  for (const ChatCase& c : chat_cases()) {
    // The base ends in a slash here while the expected paths have no double slash, so the provider
    // has to drop it.
    auto provider = make_provider(c.name, server.base_url() + "/");
    for (bool json_mode : {true, false}) {
      auto answer = provider->send_chat_request("SYS \"q\"", "USR\nline", json_mode);
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error();
      EXPECT_EQ(*answer, R"({"translation":"Salut"})") << c.name;

      const auto request = server.last_request();
      EXPECT_EQ(request.method, "POST") << c.name;
      EXPECT_EQ(request.target, c.path) << c.name;
      EXPECT_EQ(request.header("Authorization"), "Bearer KEY") << c.name;
      EXPECT_EQ(request.header("Content-Type"), "application/json") << c.name;
      // With an Expect header a client may hold its body back until the server sends 100 Continue.
      EXPECT_FALSE(request.has_header("Expect")) << c.name;
      // The body is compared as text, so field order matters: max_tokens, then temperature for the
      // two providers that send it, then response_format in JSON mode.
      const std::string expected_body =
          R"({"model":"MODEL","messages":[{"role":"system","content":"SYS \"q\""},{"role":"user","content":"USR\nline"}],"max_tokens":4096)" +
          std::string(c.temperature ? R"(,"temperature":0.3)" : "") +
          std::string(json_mode ? R"(,"response_format":{"type":"json_object"}})" : "}");
      EXPECT_EQ(request.body, expected_body) << c.name;
      // Names come from the request as built, because the received one also holds headers of the
      // transport, such as Host.
      EXPECT_EQ(header_names(provider->build_chat_request("s", "u", json_mode)), c.headers) << c.name;
    }
  }
  // The table ends with openrouter, so the last request is its own; these two checks depend on
  // that row staying last.
  const auto openrouter = server.last_request();
  EXPECT_EQ(openrouter.header("HTTP-Referer"), "https://site.test");
  EXPECT_EQ(openrouter.header("X-Title"), "Pelu");
}

// The chat providers keep the system message even when it is empty, so the user message stays
// second. Gemini leaves its systemInstruction out in the same case.
TEST(ChatProviders, EmptySystemPromptIsStillSent) {
  LoopbackServer server;
  server.answer(200, completion(R"("{}")"));
  auto provider = make_provider("groq", server.base_url());
  ASSERT_TRUE(provider->send_chat_request("", "U", true).ok());
  EXPECT_NE(server.last_request().body.find(R"({"role":"system","content":""})"), std::string::npos);
}

// The model goes into the path and the key into the query, with no Authorization header. The fence
// in the reply has no line breaks, which shows that stripping goes by the markers and not by
// lines.
TEST(GeminiProvider, SendsGenerateContentWithTheKeyInTheQuery) {
  LoopbackServer server;
  server.answer(200,
                R"({"candidates":[{"content":{"parts":[{"text":"```json{\"x\":1}```"}],"role":"model"}}]})");
  auto provider = make_provider("gemini", server.base_url(), "AIzaKEY", "gemini-2.0-flash");

  auto answer = provider->send_chat_request("SYS", "USR", true);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, R"({"x":1})");
  auto request = server.last_request();
  EXPECT_EQ(request.target, "/v1beta/models/gemini-2.0-flash:generateContent?key=AIzaKEY");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_EQ(
      request.body,
      R"({"contents":[{"role":"user","parts":[{"text":"USR"}]}],"systemInstruction":{"parts":[{"text":"SYS"}]},)"
      R"("generationConfig":{"responseMimeType":"application/json","maxOutputTokens":4096}})");
  EXPECT_EQ(header_names(provider->build_chat_request("s", "u", true)),
            std::vector<std::string>{"Content-Type"});

  // Two fields drop out here: systemInstruction because the system text is empty, and
  // responseMimeType because JSON mode is off.
  ASSERT_TRUE(provider->send_chat_request("", "USR", false).ok());
  EXPECT_EQ(
      server.last_request().body,
      R"({"contents":[{"role":"user","parts":[{"text":"USR"}]}],"generationConfig":{"maxOutputTokens":4096}})");
}

// Percent-encoding keeps the model a single path segment and the key a single query value. Dots
// pass unencoded, but with the slashes around them turned into %2F the ".." is no longer a path
// step.
TEST(GeminiProvider, EncodesModelAndKeySoTheyCannotRewriteTheRequest) {
  LoopbackServer server;
  server.answer(200, "{}");
  auto provider = make_provider("gemini", server.base_url(), "k&alt=sse#frag", "m?x=1#f/../a&b");
  auto answer = provider->send_chat_request("S", "U", true);
  ASSERT_TRUE(answer.ok()) << answer.error();
  // A reply without candidates is a success with an empty answer, not an error.
  EXPECT_EQ(*answer, "");
  const auto request = server.last_request();
  EXPECT_EQ(request.target,
            "/v1beta/models/m%3Fx%3D1%23f%2F..%2Fa%26b:generateContent?key=k%26alt%3Dsse%23frag");
  // Decoded by the server, the query holds one parameter with the entire key; left raw, "&alt=sse"
  // would have become a second one.
  EXPECT_EQ(request.query.size(), 1u);
  EXPECT_EQ(request.query.at("key"), "k&alt=sse#frag");
}

// The key travels in the URL, and network errors quote the URL, so the query has to be cut off
// before the text is made. The path stays, which still tells the reader which model was asked.
TEST(GeminiProvider, ErrorTextsNeverShowTheKey) {
  const std::string key = "AIzaSecretKey123";
  auto refused = make_provider("gemini", test::refused_base_url(), key, "gemini-2.0-flash");
  auto network = refused->send_chat_request("S", "U", true);
  ASSERT_FALSE(network.ok());
  EXPECT_TRUE(
      network.error().starts_with("Gemini Network Error: error sending request for url (http://127.0.0.1:"))
      << network.error();
  // The bracket right after generateContent shows that nothing of the query follows.
  EXPECT_NE(network.error().find("/v1beta/models/gemini-2.0-flash:generateContent)"), std::string::npos)
      << network.error();
  EXPECT_EQ(network.error().find(key), std::string::npos);
  EXPECT_EQ(network.error().find("key="), std::string::npos);

  LoopbackServer server;
  server.answer(400, R"({"error":{"code":400,"message":"API key not valid."}})");
  auto provider = make_provider("gemini", server.base_url(), key, "gemini-2.0-flash");
  auto api = provider->send_chat_request("S", "U", true);
  ASSERT_FALSE(api.ok());
  EXPECT_EQ(api.error(), "Gemini API Error (400 Bad Request): API key not valid.");
}

// The body is parsed before the status is judged: HTML with a 502 gives a JSON error, while valid
// JSON with a 429 gives an API error. A success whose JSON lacks the expected fields, or holds
// null or a number as content, gives an empty answer. An error message that is not a string falls
// back to the "Unknown" text.
TEST(ChatProviders, ReplyShapesGiveAnswersOrTheErrorTexts) {
  struct Case {
    std::string provider;
    int status;
    std::string body;
    std::string content_type;
    bool ok;
    std::string expected;  // the answer, or the error text (a prefix for JSON errors)
  };
  const std::string html = "<html><body>Bad gateway</body></html>";
  // Deep enough that a parser recursing once per level could run out of stack; the reply has to
  // end as an ordinary JSON error.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // The Mistral rows fix where its message is looked for: error.message first, then message, then
  // detail. So "e" wins over "m" and "Unauthorized" over "d", and a detail that is a list is
  // passed over.
  const Case cases[] = {
      {"openai", 200, completion(R"(" \n {\"t\":1}\n ")"), "application/json", true, R"({"t":1})"},
      {"openai", 200, completion(R"("```JSON\n{}\n```")"), "application/json", true, "JSON\n{}"},
      {"openai", 200, "{}", "application/json", true, ""},
      {"openai", 200, "[]", "application/json", true, ""},
      {"openai", 200, R"({"choices":[]})", "application/json", true, ""},
      {"openai", 200, completion("null"), "application/json", true, ""},
      {"openai", 200, completion("42"), "application/json", true, ""},
      {"openai", 201, completion(R"("ok")"), "application/json", true, "ok"},
      {"openai", 200, "not json", "text/plain", false,
       "OpenAI JSON Error (200 OK): error decoding response body: "},
      {"openai", 200, "", "application/json", false,
       "OpenAI JSON Error (200 OK): error decoding response body: "},
      {"openai", 429, R"({"error":"slow down"})", "application/json", false,
       "OpenAI API Error (429 Too Many Requests): Unknown OpenAI Error"},
      {"openai", 599, "{}", "application/json", false,
       "OpenAI API Error (599 <unknown status code>): Unknown OpenAI Error"},
      {"groq", 401, R"({"error":{"message":"Invalid key","type":"invalid_request_error"}})",
       "application/json", false, "Groq API Error (401 Unauthorized): Invalid key"},
      {"deepseek", 402, R"({"error":{"message":"Insufficient Balance"}})", "application/json", false,
       "DeepSeek API Error (402 Payment Required): Insufficient Balance"},
      {"zhipu", 500, R"({"error":{"message":5}})", "application/json", false,
       "ZhipuAI API Error (500 Internal Server Error): Unknown ZhipuAI Error"},
      {"openrouter", 502, html, "text/html", false,
       "OpenRouter JSON Error (502 Bad Gateway): error decoding response body: "},
      {"mistral", 502, html, "text/html", false,
       "Mistral JSON Error (502 Bad Gateway): error decoding response body: "},
      {"mistral", 422, R"({"detail":"Invalid model"})", "application/json", false,
       "Mistral API Error (422 Unprocessable Entity): Invalid model"},
      {"mistral", 422, R"({"detail":[{"msg":"field required"}]})", "application/json", false,
       "Mistral API Error (422 Unprocessable Entity): Unknown Mistral Error"},
      {"mistral", 401, R"({"message":"Unauthorized","detail":"d"})", "application/json", false,
       "Mistral API Error (401 Unauthorized): Unauthorized"},
      {"mistral", 400, R"({"error":{"message":"e"},"message":"m"})", "application/json", false,
       "Mistral API Error (400 Bad Request): e"},
      {"gemini", 200, R"({"candidates":[]})", "application/json", true, ""},
      {"gemini", 200, R"({"candidates":[{"content":{"parts":[{"text":null}]}}]})", "application/json", true,
       ""},
      {"gemini", 503, R"({"error":"overloaded"})", "application/json", false,
       "Gemini API Error (503 Service Unavailable): Unknown Gemini Error"},
      {"gemini", 200, R"({"candidates":)" + deep + "}", "application/json", false,
       "Gemini JSON Error (200 OK): error decoding response body: "},
  };
  LoopbackServer server;
  for (const Case& c : cases) {
    server.answer(c.status, c.body, c.content_type);
    auto result = make_provider(c.provider, server.base_url())->send_chat_request("S", "U", true);
    ASSERT_EQ(result.ok(), c.ok) << c.provider << " " << c.status << " " << c.body;
    if (c.ok) {
      EXPECT_EQ(*result, c.expected) << c.provider << " " << c.body;
    } else if (c.expected.ends_with(": ")) {
      // The parser's own words follow the colon and are not pinned; the size check just makes sure
      // that some detail is there.
      EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
      EXPECT_GT(result.error().size(), c.expected.size()) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

// `count` copies of `unit`.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  // Results reach 15 MB, so reserving once spares repeated copying while the text grows.
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// kAiAnswerLimit counts characters, not bytes, so the same number of units is kept whether one
// takes one byte or four. A cut by bytes could split a character and leave invalid UTF-8.
TEST(ChatProviders, OverlongAnswersAreCutOnACharacterBoundaryWithTheNote) {
  struct Case {
    std::string provider;
    std::string unit;  // one character, of 1 to 4 bytes
    std::size_t count;
  };
  const std::size_t at_limit = kAiAnswerLimit;
  const Case cases[] = {
      {"openai", "a", at_limit},       // at the bound: whole
      {"openai", "a", at_limit + 1},   // one past it: cut
      {"groq", "\xC3\xA9", 1 << 19},   // 1 MB of two-byte characters
      {"gemini", "\xE8\xAA\x9E", 1 << 20},          // 3 MB of three-byte ones
      {"mistral", "\xF0\x9F\x98\x80", 1 << 20},     // 4 MB of four-byte ones
      {"openrouter", "a", 15u << 20},               // 15 MB, just inside the reply limit
  };
  LoopbackServer server;
  for (const Case& c : cases) {
    const std::string answer = repeated(c.unit, c.count);
    // The units need no JSON escaping, so the answer can be set between quotes as it is.
    const std::string body = c.provider == "gemini"
                                 ? R"({"candidates":[{"content":{"parts":[{"text":")" + answer + R"("}]}}]})"
                                 : completion("\"" + answer + "\"");
    server.answer(200, body);
    auto result = make_provider(c.provider, server.base_url())->send_chat_request("S", "U", true);
    ASSERT_TRUE(result.ok()) << c.provider << " " << c.count << ": " << result.error();
    // The note is expected only when something was cut: an answer of exactly the limit comes back
    // without it.
    const std::size_t kept = std::min(c.count, kAiAnswerLimit);
    const std::string expected =
        repeated(c.unit, kept) + (c.count > kAiAnswerLimit ? std::string(kAnswerCutNote) : std::string());
    EXPECT_EQ(result->size(), expected.size()) << c.provider << " " << c.count;
    // EXPECT_TRUE keeps a mismatch from printing megabytes of text; the size comparison before it
    // gives the readable hint.
    EXPECT_TRUE(*result == expected) << c.provider << " " << c.count;
  }
}

// The moment of the failure decides the text. Before the response head arrives there is no status,
// so it is a network error; once the head is in, a stalled body is a JSON error that names the
// 200.
TEST(ChatProviders, StalledAndRefusedServers) {
  // 300 ms in place of the usual 45 seconds keeps the two stalled cases short.
  auto quick = std::make_shared<HttpClient>(HttpClientOptions{std::chrono::milliseconds(300), true});
  {
    LoopbackServer server;
    server.stall(LoopbackServer::Mode::StallBeforeHead);
    auto result =
        make_provider("openai", server.base_url(), "KEY", "MODEL", quick)->send_chat_request("S", "U", true);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("OpenAI Network Error: error sending request for url ("))
        << result.error();
    EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
  }
  {
    LoopbackServer server;
    server.stall(LoopbackServer::Mode::StallInBody);
    auto result =
        make_provider("mistral", server.base_url(), "KEY", "MODEL", quick)->send_chat_request("S", "U", true);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Mistral JSON Error (200 OK): error reading response body: "))
        << result.error();
  }
  auto refused = make_provider("deepseek", test::refused_base_url())->send_chat_request("S", "U", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(
      refused.error().starts_with("DeepSeek Network Error: error sending request for url (http://127.0.0.1:"))
      << refused.error();
}

// The line break would end the Authorization header and start another one. The call has to fail
// before anything is sent, which the request count of 0 confirms.
TEST(ChatProviders, KeyThatIsNoValidHeaderValueSendsNothing) {
  LoopbackServer server;
  auto result =
      make_provider("openai", server.base_url(), "KEY\r\nX-Injected: 1")->send_chat_request("S", "U", true);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("OpenAI Network Error: error sending request for url ("))
      << result.error();
  EXPECT_EQ(server.request_count(), 0u);
}

// The four operations of an own-key client, as the messages it sends.
struct SentPrompts {
  std::string system;
  std::string user;
};

// Fits chat-style bodies only, with the system message first and the user message second; a Gemini
// body has no messages array. A request must have arrived before this is called.
SentPrompts sent_prompts(const LoopbackServer& server) {
  const Json body = Json::parse(server.last_request().body);
  return {body["messages"][0]["content"].get<std::string>(),
          body["messages"][1]["content"].get<std::string>()};
}

// Expected prompts come from the same builders the operations should use, so this checks the
// choice of builder and arguments, not the wording. Translate puts the style into both the system
// and the user prompt, while explain and suggest put it into the system prompt alone.
TEST(ByokOperations, BuildTheirPromptsAndSendJsonMode) {
  LoopbackServer server;
  server.answer(200, completion(R"("{}")"));
  auto provider = make_provider("openai", server.base_url());

  ASSERT_TRUE(provider->translate("Hello", "auto", "French", "English", "formal", " short ").ok());
  auto sent = sent_prompts(server);
  EXPECT_EQ(sent.system, build_style_instructions(TRANSLATE_SYSTEM_PROMPT, "formal", " short "));
  EXPECT_EQ(sent.user, build_translate_prompt("Hello", "auto", "French", "English", "formal", " short "));
  EXPECT_NE(server.last_request().body.find(R"("response_format":{"type":"json_object"})"),
            std::string::npos);

  ASSERT_TRUE(provider->explain("Bonjour", "French", "English", "hazard!", "casual", std::nullopt).ok());
  // Copied now, because the next call replaces the server's last request. Both calls must send the
  // same texts, so the fourth argument of explain has no influence on the prompts.
  const auto with_hazard = sent_prompts(server);
  ASSERT_TRUE(provider->explain("Bonjour", "French", "English", std::nullopt, "casual", std::nullopt).ok());
  sent = sent_prompts(server);
  EXPECT_EQ(sent.system, build_style_instructions(EXPLAIN_SYSTEM_PROMPT, "casual", std::nullopt));
  EXPECT_EQ(sent.user, build_explain_prompt("Bonjour", "French", "English"));
  EXPECT_EQ(with_hazard.system, sent.system);
  EXPECT_EQ(with_hazard.user, sent.user);

  ASSERT_TRUE(provider->suggest("Hello", "Bonjour", "French", "English", "learner", "mine").ok());
  sent = sent_prompts(server);
  EXPECT_EQ(sent.system, build_style_instructions(SUGGEST_SYSTEM_PROMPT, "learner", "mine"));
  EXPECT_EQ(sent.user, build_suggest_prompt("Hello", "Bonjour", "French", "English"));
}

// Lookup is an explain call on the text from build_lookup_text, and its system prompt is the bare
// EXPLAIN_SYSTEM_PROMPT with no tone or custom block. The provider is Gemini, so the texts are
// read from systemInstruction and contents.
TEST(ByokOperations, LookupRunsExplainWithTheLookupTextAndNoStyle) {
  LoopbackServer server;
  server.answer(200, completion(R"("{\"explanation\":\"e\"}")"));
  auto provider = make_provider("gemini", server.base_url(), "K", "G");
  auto answer = provider->lookup("chat", "Le chat dort.", "French", "English");
  ASSERT_TRUE(answer.ok()) << answer.error();
  const Json body = Json::parse(server.last_request().body);
  EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], std::string(EXPLAIN_SYSTEM_PROMPT));
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"],
            build_explain_prompt(build_lookup_text("chat", "Le chat dort."), "French", "English"));
  EXPECT_EQ(server.last_request().target, "/v1beta/models/G:generateContent?key=K");

  // Without a context sentence the word itself is the text to explain.
  ASSERT_TRUE(provider->lookup("chat", "", "French", "English").ok());
  EXPECT_EQ(Json::parse(server.last_request().body)["contents"][0]["parts"][0]["text"],
            build_explain_prompt("chat", "French", "English"));
}

// Lookup adds no prefix of its own, so the caller sees the same text that send_chat_request gives.
TEST(ByokOperations, ErrorsPassThroughUnchanged) {
  LoopbackServer server;
  server.answer(401, R"({"error":{"message":"Invalid key"}})");
  auto provider = make_provider("groq", server.base_url());
  auto result = provider->lookup("w", "c", "French", "English");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Groq API Error (401 Unauthorized): Invalid key");
}

// Eight threads share one provider and with it one HTTP client.
TEST(ByokOperations, OneProviderServesConcurrentCalls) {
  LoopbackServer server;
  server.answer(200, completion(R"("{\"ok\":true}")"));
  auto provider = make_provider("openai", server.base_url());
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector never grows, so no lock is needed. A
  // vector<bool> would not do, as its elements share bytes.
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it. The other variables are
    // captured by reference and outlive the threads, which are joined before the test ends.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        auto answer =
            provider->translate("t" + std::to_string(i), "", "French", "English", std::nullopt, std::nullopt);
        if (answer.ok() && *answer == R"({"ok":true})") ++ok[i];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ok[i], 5) << "thread " << i;
  // 8 threads with 5 rounds each make 40 requests, so no call was repeated or answered without the
  // server.
  EXPECT_EQ(server.request_count(), 40u);
}

// Names are compared without trimming or case folding: "OpenAI", " gemini", an empty name and an
// unknown one all end at Groq.
TEST(CreateByokProvider, ChoosesTheClientByExactName) {
  LoopbackServer server;
  server.answer(200, completion(R"("{}")"));
  const std::string base = server.base_url();
  // Each endpoint has its own prefix on the same server, so the target shows both which client was
  // made and which endpoint it was given. The fields are filled by position, so this order must
  // match the struct.
  ProviderEndpoints endpoints{base + "/openai",  base + "/deepseek",   base + "/gemini", base + "/groq",
                              base + "/mistral", base + "/openrouter", base + "/zhipu",  "https://site.test"};
  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"openai", "/openai/v1/chat/completions"},
      {"deepseek", "/deepseek/chat/completions"},
      {"gemini", "/gemini/v1beta/models/M:generateContent?key=K"},
      {"groq", "/groq/openai/v1/chat/completions"},
      {"mistral", "/mistral/v1/chat/completions"},
      {"openrouter", "/openrouter/api/v1/chat/completions"},
      {"zhipu", "/zhipu/api/paas/v4/chat/completions"},
      {"OpenAI", "/groq/openai/v1/chat/completions"},
      {" gemini", "/groq/openai/v1/chat/completions"},
      {"", "/groq/openai/v1/chat/completions"},
      {"claude", "/groq/openai/v1/chat/completions"},
  };
  for (const Case& c : cases) {
    auto provider = create_byok_provider(c.name, "K", "M", endpoints);
    // The prepared answer has the chat shape for the Gemini row too; Gemini finds no candidates in
    // it and returns an empty success, so ok() holds there as well.
    ASSERT_TRUE(provider->translate("x", "", "French", "English", std::nullopt, std::nullopt).ok()) << c.name;
    EXPECT_EQ(server.last_request().target, c.path) << "name [" << c.name << "]";
  }
  // Without endpoints the default ones apply. Nothing is sent from here on; only the type and the
  // stored client are looked at.
  EXPECT_NE(dynamic_cast<GroqProvider*>(create_byok_provider("unknown", "K", "M").get()), nullptr);
  EXPECT_NE(dynamic_cast<ZhipuProvider*>(create_byok_provider("zhipu", "K", "M").get()), nullptr);
  const auto openai_provider = create_byok_provider("openai", " key ", " model ");
  const auto* openai = dynamic_cast<const OpenAiProvider*>(openai_provider.get());
  ASSERT_NE(openai, nullptr);
  // Key and model are kept exactly as given, outer spaces included.
  EXPECT_EQ(openai->client().api_key, " key ");
  EXPECT_EQ(openai->client().model, " model ");
  EXPECT_EQ(openai->client().http_client->options().timeout, kAiRequestTimeout);
}

// A reply beyond the client's limit, endless or just over it, with or without
// a length, is stopped as it arrives and never parsed; it fails as a body that
// could not be read, well before the time-out, with little memory used. A
// reply of just the limit is read.
TEST(ChatProviders, RepliesBeyondTheLimitAreRefusedAsTheyArrive) {
  // 4 * 1024 * 1024 is 4194304, the number that the expected error text ends with.
  constexpr std::uint64_t kLimit = 4 * 1024 * 1024;
  test::FloodServer server(completion("\"Salut\""));
  // The time-out is a full minute, so the size limit is what ends an endless reply.
  auto http = std::make_shared<HttpClient>(
      HttpClientOptions{std::chrono::milliseconds(60'000), true, std::nullopt, kLimit});
  // The road becomes part of the base URL, and the provider appends its own path after it.
  for (const std::string& road : test::FloodServer::over(kLimit)) {
    SCOPED_TRACE(road);
    // Optional, because the value is assigned inside the measured lambda and read after it.
    std::optional<Result<std::string>> result;
    const std::uint64_t growth = test::peak_memory_growth([&] {
      result = make_provider("groq", server.base_url() + road, "KEY", "MODEL", http)
                   ->send_chat_request("S", "U", true);
    });
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(
        result->error(),
        "Groq JSON Error (200 OK): error reading response body: response body larger than 4194304 bytes");
    // 16 times the limit is 64 MiB: room for buffers and the allocator, but far too little for a
    // reply that is collected without end.
    EXPECT_LT(growth, 16 * kLimit);
  }
  for (const std::string& road : test::FloodServer::at(kLimit)) {
    auto result = make_provider("openai", server.base_url() + road, "KEY", "MODEL", http)
                      ->send_chat_request("S", "U", true);
    ASSERT_TRUE(result.ok()) << road << ": " << result.error();
    EXPECT_EQ(*result, "Salut");
  }
}

// The markers are removed wherever they stand, even inside a JSON string, as the "js x" row shows.
// The "json" tag goes only in lower case, so "```JSON" leaves "JSON" behind. Outer white space is
// trimmed, U+00A0 and U+3000 included, and two backticks are no marker.
TEST(StripJsonFences, Table) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"  \n{\"a\":1}\t\n", "{\"a\":1}"},
      {"```JSON\n{}\n```", "JSON\n{}"},
      {"{\"code\":\"```js x```\"}", "{\"code\":\"js x\"}"},
      {"```json```json{}``````", "{}"},
      {"\u00A0{}\u3000", "{}"},
      {"", ""},
      {"``", "``"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strip_json_fences(c.input), c.expected) << "input [" << c.input << "]";
}

// The fallback options need the same bounds as the normal ones, or a call made with them could
// wait longer or take in a larger reply.
TEST(HttpClient, AiClientsAndTheirFallbackHaveTheTimeOutAndTheLimit) {
  EXPECT_EQ(ai_http_client_options().timeout, std::chrono::milliseconds(45'000));
  EXPECT_EQ(ai_fallback_http_client_options().timeout, std::chrono::milliseconds(45'000));
  EXPECT_EQ(ai_http_client_options().body_limit, kAiReplyLimit);
  EXPECT_EQ(ai_fallback_http_client_options().body_limit, kAiReplyLimit);
  EXPECT_EQ(build_ai_http_client()->options().timeout, kAiRequestTimeout);
  // This compares pointers: each call makes a client of its own.
  EXPECT_NE(build_ai_http_client(), build_ai_http_client());
}

TEST(HttpClient, StatusTextAndUrlHelpers) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(502), "502 Bad Gateway");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_EQ(url_without_query("https://h/p?key=1#x"), "https://h/p");
  // The fragment is cut as well, and a question mark behind the # belongs to the fragment, not to
  // a query.
  EXPECT_EQ(url_without_query("https://h/p#x?y"), "https://h/p");
  // Letters, digits and - . _ ~ pass unchanged. The percent sign is encoded too, so text that is
  // already encoded would be encoded a second time.
  EXPECT_EQ(percent_encode("aZ0-._~ /?#&=%"), "aZ0-._~%20%2F%3F%23%26%3D%25");
}

// Following the redirect would repeat the request, key included, at an address the server chose.
// The 302 is no success, and "{}" holds no message, so the error has the "Unknown" text.
TEST(HttpClient, DoesNotFollowRedirectsOrLeaveHttp) {
  LoopbackServer target;
  LoopbackServer server;
  server.answer(302, "{}", "application/json", {{"Location", target.base_url() + "/v1/chat/completions"}});
  // A redirect answer is judged as it stands.
  auto result = make_provider("openai", server.base_url())->send_chat_request("S", "U", true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "OpenAI API Error (302 Found): Unknown OpenAI Error");

  HttpClient http(HttpClientOptions{});
  // One URL with a scheme other than HTTP, one without a scheme and one that is no URL at all;
  // each fails as a send error.
  for (const std::string url : {"file:///etc/hostname", "127.0.0.1/x", "not a url"}) {
    auto reply = http.send(HttpRequest{"GET", url, {}, ""});
    ASSERT_FALSE(reply.ok()) << url;
    EXPECT_TRUE(reply.error().starts_with("error sending request for url (")) << reply.error();
  }
  // Checked at the very end, so it shows that the redirect's target was not contacted at any point
  // in the test.
  EXPECT_EQ(target.request_count(), 0u);
}

}  // namespace
}  // namespace pelu::ai
