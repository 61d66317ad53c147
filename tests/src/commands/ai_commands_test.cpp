#include "commands/ai_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>

#include "ai/reply_limits.h"
#include "core/redact.h"
#include "platform/machine_id.h"
#include "support/flood_server.h"
#include "support/escaped_text.h"
#include "support/eventually.h"
#include "support/headless_app.h"
#include "support/loopback_server.h"

namespace pelu::commands {
namespace {

// A headless application whose own-key providers and hosted proxy both point
// at one loopback server.
struct AiFixture {
  AiFixture() {
    ai::ProviderEndpoints endpoints;
    endpoints.openai = endpoints.deepseek = endpoints.gemini = endpoints.groq = endpoints.mistral =
        endpoints.openrouter = endpoints.zhipu = server.base_url();
    register_ai_service_state(app.app(), endpoints);
    EXPECT_TRUE(app.start().ok());
  }

  Json backend(Json args) const {
    args["sessionToken"] = "tok";
    args["supabaseUrl"] = server.base_url();
    args["supabaseAnonKey"] = "anon";
    return args;
  }
  Json translate_args(const std::string& text, std::uint64_t limit = 5000) const {
    return backend({{"text", text},
                    {"sourceLang", "Auto"},
                    {"targetLang", "French"},
                    {"userLang", "English"},
                    {"characterLimit", limit}});
  }
  std::shared_ptr<ai::AiProvider> cached() {
    auto state = app.app().state<AiServiceState>();
    std::lock_guard lock(state->service_mutex);
    return state->service;
  }
  Json last_body() const { return Json::parse(server.last_request().body); }

  test::LoopbackServer server;
  testing::HeadlessApp app;
};

const char* kProxyAnswer = R"({"result":"{\"translation\":\"Bonjour\"}"})";

TEST(TranslateText, OneRequestThroughTheHostedProxyAnswersTheModelsTextUnchanged) {
  AiFixture f;
  f.server.answer(200, kProxyAnswer);
  auto answer = f.app.invoke("translate_text", f.translate_args("Hello"));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, R"({"translation":"Bonjour"})");
  auto request = f.server.last_request();
  EXPECT_EQ(request.path, "/functions/v1/ai-proxy");
  Json body = f.last_body();
  EXPECT_EQ(body["action"], "translate");
  EXPECT_EQ(body["text"], "Hello");
  EXPECT_EQ(body["modelId"], "gemini-3-flash-preview");  // the active model's default
  EXPECT_EQ(body["hardware_id"], platform::get_machine_id());
}

// A hosted proxy that answers without end: the command ends with the
// service's message once the program's own limit is reached, long before the
// time-out and within a few times that limit in memory; the next command is
// answered.
TEST(TranslateText, AnEndlessReplyEndsTheCommandAndTheNextIsAnswered) {
  AiFixture f;
  test::FloodServer flood;
  Json args = f.translate_args("Hi");
  args["supabaseUrl"] = flood.base_url() + "/endless";
  std::optional<bool> ok;
  Json value;
  const std::uint64_t growth = test::peak_memory_growth([&] {
    auto answer = f.app.invoke("translate_text", args);
    ok = answer.ok;
    value = answer.value;
  });
  ASSERT_FALSE(*ok);
  EXPECT_EQ(value, std::string(redact::kServiceUnavailableMessage));
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps the freed buffers of the growing body in
  // quarantine, so only the plain build measures at the real limit.
  (void)growth;
#else
  EXPECT_LT(growth, 6 * ai::kAiReplyLimit);
#endif

  f.server.answer(200, kProxyAnswer);
  auto answer = f.app.invoke("translate_text", f.translate_args("Hi"));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, R"({"translation":"Bonjour"})");
}

TEST(TranslateText, CutsToTheCharacterLimitInCodePoints) {
  AiFixture f;
  f.server.answer(200, kProxyAnswer);
  const std::string five = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83\xF0\x9F\x98\x84";
  ASSERT_TRUE(f.app.invoke("translate_text", f.translate_args(five, 3)).ok);
  EXPECT_EQ(f.last_body()["text"], five.substr(0, 12));
  ASSERT_TRUE(f.app.invoke("translate_text", f.translate_args(five, 0)).ok);
  EXPECT_EQ(f.last_body()["text"], "");
}

TEST(TranslateText, LongTextsAreChunkedSentInOrderAndMerged) {
  AiFixture f;
  f.server.answer(200, R"({"result":"{\"translation\":\"T\",\"hazard_score\":1,\"keywords\":[]}"})");
  ASSERT_TRUE(f.app.invoke("translate_text", f.translate_args(std::string(18000, 'a'), 100000)).ok);
  EXPECT_EQ(f.server.request_count(), 1u);  // estimate 6,000: one request

  auto answer = f.app.invoke("translate_text", f.translate_args(std::string(18001, 'a'), 100000));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(f.server.request_count(), 3u);  // two chunks
  EXPECT_EQ(answer.value, R"({"translation":"TT","hazard_score":1,"keywords":[]})");

  // Only blanks: no request at all.
  answer = f.app.invoke("translate_text", f.translate_args(std::string(20000, ' '), 100000));
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(f.server.request_count(), 3u);
  EXPECT_EQ(Json::parse(answer.value.get<std::string>())["translation"], std::string(20000, ' '));

  // A chunk answer without an object names its part.
  f.server.answer(200, R"({"result":"not json"})");
  answer = f.app.invoke("translate_text", f.translate_args(std::string(18001, 'a'), 100000));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "The AI response for part 1 of 2 was malformed, so the full translation could not be delivered.");
}

TEST(TranslateText, ArgumentErrorsSendNothing) {
  AiFixture f;
  for (Json limit : {Json(-1), Json(2.5)}) {
    Json args = f.translate_args("x");
    args["characterLimit"] = limit;
    auto answer = f.app.invoke("translate_text", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(
        "invalid args `characterLimit` for command `translate_text`: "));
  }
  Json missing = f.translate_args("x");
  missing.erase("userLang");
  EXPECT_EQ(f.app.invoke("translate_text", missing).value,
            "invalid args `userLang` for command `translate_text`: command translate_text missing required key userLang");
  EXPECT_EQ(f.server.request_count(), 0u);
}

TEST(ServiceCache, ReusesTheProviderForIdenticalSettingsAndRebuildsOnAnyChange) {
  AiFixture f;
  f.server.answer(200, kProxyAnswer);
  Json base = f.translate_args("x");
  ASSERT_TRUE(f.app.invoke("translate_text", base).ok);
  auto first = f.cached();
  ASSERT_TRUE(f.app.invoke("translate_text", base).ok);
  EXPECT_EQ(f.cached(), first);

  const std::vector<std::pair<const char*, Json>> changes = {
      {"sessionToken", "tok2"}, {"supabaseAnonKey", "anon2"}, {"byokEnabled", false},
      {"byokProvider", "groq"}, {"byokApiKey", "k"},          {"byokModel", "m"},
  };
  Json args = base;
  for (const auto& [key, value] : changes) {
    auto before = f.cached();
    args[key] = value;
    ASSERT_TRUE(f.app.invoke("translate_text", args).ok) << key;
    EXPECT_NE(f.cached(), before) << key;
  }
  // The active model is part of the key too.
  auto before = f.cached();
  ASSERT_TRUE(f.app.invoke("save_active_model", {{"model", "other-model"}}).ok);
  ASSERT_TRUE(f.app.invoke("translate_text", args).ok);
  EXPECT_NE(f.cached(), before);
  EXPECT_EQ(f.last_body()["modelId"], "other-model");
}

TEST(ServiceKey, JoinsTheEightFieldsWithBars) {
  ai::BackendSettings backend{"https://b", "anon", "tok"};
  EXPECT_EQ(build_service_key("m", backend, {}), "m|tok|https://b|anon||||");
  EXPECT_EQ(build_service_key("m", backend, {true, "groq", "", std::nullopt}), "m|tok|https://b|anon|true|groq||");
  EXPECT_EQ(build_service_key("m", backend, {false, std::nullopt, std::nullopt, "x"}), "m|tok|https://b|anon|false|||x");
}

TEST(OwnKey, RequestsGoToTheProviderWithItsDefaultModelAndErrorsAreRedacted) {
  AiFixture f;
  f.server.answer(200, R"({"choices":[{"message":{"content":"{\"translation\":\"Salut\"}"}}]})");
  Json args = f.translate_args("Hi");
  args["byokEnabled"] = true;
  args["byokProvider"] = "deepseek";
  args["byokApiKey"] = "sk-test";
  auto answer = f.app.invoke("translate_text", args);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, R"({"translation":"Salut"})");
  EXPECT_EQ(f.server.last_request().path, "/chat/completions");
  EXPECT_EQ(f.last_body()["model"], "deepseek-chat");

  // An incomplete own-key configuration goes to the hosted proxy.
  f.server.answer(200, kProxyAnswer);
  args["byokApiKey"] = "";
  ASSERT_TRUE(f.app.invoke("translate_text", args).ok);
  EXPECT_EQ(f.server.last_request().path, "/functions/v1/ai-proxy");

  // A provider error that quotes a long key reaches the page redacted.
  const std::string key = "sk-" + std::string(45, 'Q');
  f.server.answer(401, R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})");
  args["byokApiKey"] = key;
  answer = f.app.invoke("explain_text", f.backend({{"text", "Hi"},
                                                  {"targetLang", "French"},
                                                  {"insightLang", "English"},
                                                  {"characterLimit", 100},
                                                  {"byokEnabled", true},
                                                  {"byokProvider", "openai"},
                                                  {"byokApiKey", key}}));
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value.get<std::string>().find(key), std::string::npos) << answer.value;
  EXPECT_NE(answer.value.get<std::string>().find("[redacted]"), std::string::npos) << answer.value;
}

// Each provider's error body quoting the key the request used, in the
// provider's key shape and as a key of no known shape: the page's error text
// holds neither, from the AI commands and from the key test.
TEST(OwnKey, NoErrorTextHoldsTheKeyOfTheRequest) {
  AiFixture f;
  const std::pair<const char*, const char*> shapes[] = {
      {"openai", "sk-proj-JewM2MsfG7wzAbcg2CPoZwfFv6MIA1UmCkoBYARY_RKHmIRBtrGWo0A9YEHjW-tWtLTPEz0N2X5gU84x2"},
      {"deepseek", "sk-de94a6800cd4d4901193011045eb7206"},
      {"gemini", "AIzaqFbimhVk2cPY-y3omnO34Ip_8vo40WaNhYT"},
      {"groq", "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"},
      {"mistral", "6Cl3PGPvklc8ODdOJ6UDStdg7touohmS"},
      {"openrouter", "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"},
      {"zhipu", "968776776f913d408ac927213955ca4e.khx9jbcGzkAafGRz"},
  };
  for (const auto& [provider, shaped] : shapes) {
    for (const std::string& key : {std::string(shaped), std::string("my+own/Key~") + provider}) {
      SCOPED_TRACE(std::string(provider) + " " + key);
      f.server.answer(401, R"({"error":{"message":"Invalid key )" + key + " (was " + key + R"x()"},"message":")x" +
                               key + R"("})");
      Json args = f.translate_args("Hi");
      args["byokEnabled"] = true;
      args["byokProvider"] = provider;
      args["byokApiKey"] = key;
      for (const char* command : {"translate_text", "test_byok_key"}) {
        auto answer = command == std::string("translate_text")
                          ? f.app.invoke(command, args)
                          : f.app.invoke(command, {{"provider", provider}, {"apiKey", key}, {"model", nullptr}});
        ASSERT_FALSE(answer.ok) << command;
        const std::string error = answer.value.get<std::string>();
        EXPECT_EQ(error.find(key), std::string::npos) << command << ": " << error;
        EXPECT_NE(error.find("[redacted]"), std::string::npos) << command << ": " << error;
      }
    }
  }
}

// A provider's error of megabytes of URL words that quotes the key: the page
// gets its start, cut, without the key.
TEST(OwnKey, AHostileErrorReachesThePageCutAndWithoutTheKey) {
  AiFixture f;
  const std::string key = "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";
  std::string message = "Invalid key " + key + " ";
  while (message.size() < 4 * ai::kMiB) message += "h://a:1 b " + key + " ";
  f.server.answer(400, Json{{"error", Json{{"message", message}}}}.dump());
  Json args = f.translate_args("Hi");
  args["byokEnabled"] = true;
  args["byokProvider"] = "groq";
  args["byokApiKey"] = key;
  auto answer = f.app.invoke("translate_text", args);
  ASSERT_FALSE(answer.ok);
  const std::string error = answer.value.get<std::string>();
  EXPECT_LE(error.size(), 4096u);
  EXPECT_TRUE(error.starts_with("Groq API Error (400 Bad Request): Invalid key [redacted] [redacted]")) << error;
  EXPECT_EQ(error.find(key.substr(0, 12)), std::string::npos) << error;
}

// A provider's error that quotes the key in the forms a hostile provider
// may give it: hidden, split or escaped, it never reaches the page readable.
TEST(OwnKey, NoFormOfTheKeyReachesThePage) {
  AiFixture f;
  const std::string key = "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";
  using testing::every_byte;
  // `mark` after each character of `text`.
  auto after_each = [](std::string_view text, std::string_view mark) {
    std::string out;
    for (char c : text) out += std::string(1, c) + std::string(mark);
    return out;
  };
  using Form = std::function<std::string(std::string_view)>;
  const std::pair<const char*, Form> forms[] = {
      {"plain", [](std::string_view k) { return std::string(k); }},
      {"percent-encoded", [&](std::string_view k) { return every_byte(k, "%%%02X"); }},
      {"JSON escapes", [&](std::string_view k) { return every_byte(k, "\\u%04x"); }},
      {"zero-width spaces", [&](std::string_view k) { return after_each(k, "\u200B"); }},
      {"left-to-right marks", [&](std::string_view k) { return after_each(k, "\u200E"); }},
      {"invisible separators", [&](std::string_view k) { return after_each(k, "\u2063"); }},
      {"combining grapheme joiners", [&](std::string_view k) { return after_each(k, "\u034F"); }},
      {"combining low lines", [&](std::string_view k) { return after_each(k, "\u0332"); }},
      {"percent-encoded zero-width spaces", [&](std::string_view k) { return after_each(k, "%E2%80%8B"); }},
      {"percent-encoded no-break spaces", [&](std::string_view k) { return after_each(k, "%C2%A0"); }},
      {"percent-encoded twice", [&](std::string_view k) { return every_byte(k, "%%25%02X"); }},
      {"JSON escapes twice", [&](std::string_view k) { return every_byte(k, "\\\\u%04x"); }},
      {"HTML character references", [&](std::string_view k) { return every_byte(k, "&#%d;"); }},
      {"HTML hex references", [&](std::string_view k) { return every_byte(k, "&#x%x;"); }},
  };
  for (const auto& [name, form] : forms) {
    SCOPED_TRACE(name);
    f.server.answer(401, Json{{"error", Json{{"message", "Invalid API Key: " + form(key) + " (retry)"}}}}.dump());
    Json args = f.translate_args("Hi");
    args["byokEnabled"] = true;
    args["byokProvider"] = "groq";
    args["byokApiKey"] = key;
    for (const char* command : {"translate_text", "test_byok_key"}) {
      const auto answer = command == std::string("translate_text")
                              ? f.app.invoke(command, args)
                              : f.app.invoke(command, {{"provider", "groq"}, {"apiKey", key}, {"model", nullptr}});
      ASSERT_FALSE(answer.ok) << command;
      const std::string error = answer.value.get<std::string>();
      // Not even the form of the key's first twelve characters is left.
      EXPECT_EQ(error.find(form(std::string_view(key).substr(0, 12))), std::string::npos) << command << ": " << error;
      EXPECT_NE(error.find("Invalid API Key: [redacted]"), std::string::npos) << command << ": " << error;
      EXPECT_NE(error.find(" (retry)"), std::string::npos) << command << ": " << error;
    }
  }
}

// A request the page names can be cancelled: waiting for the reply's head or
// reading its body, it ends long before the time-out, and the next request
// is answered. A cancel that comes before its request sends nothing.
TEST(CancelAiRequest, EndsTheNamedRequestWhereverItWaits) {
  AiFixture f;
  int number = 0;
  for (const auto mode : {test::LoopbackServer::Mode::StallBeforeHead, test::LoopbackServer::Mode::StallInBody}) {
    const std::string id = "req-" + std::to_string(++number);
    f.server.stall(mode, std::chrono::seconds(300));
    const std::size_t sent = f.server.request_count();
    Json args = f.translate_args("Hello");
    args["requestId"] = id;
    auto running = std::async(std::launch::async, [&f, args] { return f.app.invoke("translate_text", args); });
    ASSERT_TRUE(testing::eventually([&] { return f.server.request_count() > sent; })) << id;
    ASSERT_TRUE(f.app.invoke("cancel_ai_request", {{"requestId", id}}).ok);
    // The request's own time-out is 45 s; a cancel ends it within about a second.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready) << id;
    const auto answer = running.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Request cancelled.") << id;
    f.server.release();
  }
  f.server.answer(200, kProxyAnswer);
  Json args = f.translate_args("Hello");
  args["requestId"] = "req-next";
  EXPECT_TRUE(f.app.invoke("translate_text", args).ok);

  const std::size_t sent = f.server.request_count();
  ASSERT_TRUE(f.app.invoke("cancel_ai_request", {{"requestId", "req-early"}}).ok);
  args["requestId"] = "req-early";
  const auto early = f.app.invoke("translate_text", args);
  EXPECT_EQ(early.value, "Request cancelled.");
  EXPECT_EQ(f.server.request_count(), sent);
  // Another request's cancel leaves a request alone.
  args["requestId"] = "req-other";
  EXPECT_TRUE(f.app.invoke("translate_text", args).ok);
}

// A request id is bounded like any argument: a longer one is refused by the
// cancel and by the requests, and keeps nothing; one at the bound is kept
// for its request to come.
TEST(CancelAiRequest, RefusesAnIdLongerThanAnyThePageMakes) {
  AiFixture f;
  f.server.answer(200, kProxyAnswer);
  const std::string longest(kLongestRequestId, 'r');
  const std::string over = longest + "r";
  const std::string refusal = "invalid args `requestId` for command `{}`: invalid length " +
                              std::to_string(over.size()) + ", expected at most " +
                              std::to_string(kLongestRequestId) + " bytes";
  auto refused = [&](const char* command) {
    std::string text = refusal;
    return text.replace(text.find("{}"), 2, command);
  };
  const auto cancel = f.app.invoke("cancel_ai_request", {{"requestId", over}});
  ASSERT_FALSE(cancel.ok);
  EXPECT_EQ(cancel.value, refused("cancel_ai_request"));
  Json args = f.translate_args("Hello");
  args["requestId"] = over;
  const std::size_t sent = f.server.request_count();
  EXPECT_EQ(f.app.invoke("translate_text", args).value, refused("translate_text"));
  EXPECT_EQ(f.server.request_count(), sent);

  ASSERT_TRUE(f.app.invoke("cancel_ai_request", {{"requestId", longest}}).ok);
  args["requestId"] = longest;
  EXPECT_EQ(f.app.invoke("translate_text", args).value, "Request cancelled.");
  args["requestId"] = "req-after";
  EXPECT_TRUE(f.app.invoke("translate_text", args).ok);
}

TEST(InsightCommands, PassTheirArgumentsToTheProvider) {
  AiFixture f;
  f.server.answer(200, R"({"result":"{\"explanation\":\"e\"}"})");
  auto explained = f.app.invoke("explain_text", f.backend({{"text", "abcdef"},
                                                          {"targetLang", "French"},
                                                          {"insightLang", "German"},
                                                          {"characterLimit", 3},
                                                          {"hazardContext", nullptr}}));
  ASSERT_TRUE(explained.ok) << explained.value;
  EXPECT_EQ(explained.value, R"({"explanation":"e"})");
  Json body = f.last_body();
  EXPECT_EQ(body["action"], "explain");
  EXPECT_EQ(body["text"], "abc");
  EXPECT_EQ(body["userLang"], "German");

  ASSERT_TRUE(f.app.invoke("generate_suggestions", f.backend({{"text", "abcdef"},
                                                              {"targetText", "uvwxyz"},
                                                              {"targetLang", "French"},
                                                              {"insightLang", "German"},
                                                              {"characterLimit", 2}}))
                  .ok);
  body = f.last_body();
  EXPECT_EQ(body["action"], "suggest");
  EXPECT_EQ(body["text"], "ab");
  EXPECT_EQ(body["targetText"], "uvwxyz");  // never cut

  ASSERT_TRUE(f.app.invoke("lookup_word", f.backend({{"word", "chat"},
                                                     {"context", ""},
                                                     {"targetLang", "French"},
                                                     {"userLang", "English"}}))
                  .ok);
  body = f.last_body();
  EXPECT_EQ(body["action"], "lookup");
  EXPECT_EQ(body["context"], "");
}

TEST(TranslateScreenBatch, SendsOneRequestAndKeepsItsOwnClient) {
  AiFixture f;
  f.server.answer(200, R"({"result":{"translations":[{"id":"1","translation":"Salut"}]}})");
  Json args = f.backend({{"segments", Json::array({Json::array({"1", "Hi"}), Json::array({"2", "Bye"})})},
                         {"targetLang", "French"},
                         {"sourceLang", "Auto"},
                         {"tone", ""}});
  auto answer = f.app.invoke("translate_screen_batch", args);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, R"({"translations":[{"id":"1","translation":"Salut"}]})");
  EXPECT_EQ(f.server.last_request().body,
            R"({"action":"translate-screen","text":"","segments":[{"id":"1","text":"Hi"},{"id":"2","text":"Bye"}],)"
            R"("sourceLang":"Auto","targetLang":"French","modelId":"SCR","isJson":true,"tone":"","customPrompt":null,)"
            R"("hardware_id":")" +
                platform::get_machine_id() + R"("})");

  auto state = f.app.app().state<AiServiceState>();
  auto client = state->screen_proxy->second;
  ASSERT_TRUE(f.app.invoke("translate_screen_batch", args).ok);
  EXPECT_EQ(state->screen_proxy->second, client);
  args["sessionToken"] = "tok2";
  ASSERT_TRUE(f.app.invoke("translate_screen_batch", args).ok);
  EXPECT_NE(state->screen_proxy->second, client);
  EXPECT_EQ(state->service_key, "");  // the shared provider is never touched

  const std::vector<std::pair<Json, std::string>> bad = {
      {Json::array({Json::array({"1", "a", "b"})}), "invalid length 3, expected a tuple of size 2"},
      {Json::array({Json::array({1, "a"})}), "invalid type: integer `1`, expected a string"},
      {Json::array({"x"}), "invalid type: string \"x\", expected a tuple of size 2"},
  };
  std::size_t sent = f.server.request_count();
  for (const auto& [segments, reason] : bad) {
    args["segments"] = segments;
    EXPECT_EQ(f.app.invoke("translate_screen_batch", args).value,
              "invalid args `segments` for command `translate_screen_batch`: " + reason);
  }
  EXPECT_EQ(f.server.request_count(), sent);
}

TEST(TestByokKey, AnswersValidOrTheRedactedCause) {
  AiFixture f;
  f.server.answer(200, R"({"choices":[{"message":{"content":"not even json"}}]})");
  auto answer = f.app.invoke("test_byok_key", {{"provider", "mistral"}, {"apiKey", "k"}, {"model", nullptr}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, "API key is valid.");
  EXPECT_EQ(f.last_body()["model"], "mistral-small-latest");
  EXPECT_EQ(f.server.last_request().header("Authorization"), "Bearer k");

  f.server.answer(400, R"({"error":{"message":"model  x  not found"}})");
  answer = f.app.invoke("test_byok_key", {{"provider", "groq"}, {"apiKey", "k"}, {"model", " x "}});
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("Key validation failed: ")) << answer.value;
  EXPECT_EQ(f.last_body()["model"], " x ");  // used unchanged
  EXPECT_EQ(f.cached() != nullptr, true);
  EXPECT_EQ(f.app.app().state<AiServiceState>()->service_key, "");  // the cache is left alone
}

TEST(SmallAiCommands, GiveFixedAnswers) {
  AiFixture f;
  EXPECT_TRUE(f.app.invoke("refresh_ai_service").value.is_null());
  EXPECT_EQ(f.app.invoke("get_available_models").value, Json::array());
  EXPECT_EQ(default_model_for("Groq"), "gemini-2.0-flash");
  EXPECT_EQ(default_model_for("openrouter"), "google/gemini-2.0-flash-exp:free");
}

}  // namespace
}  // namespace pelu::commands
