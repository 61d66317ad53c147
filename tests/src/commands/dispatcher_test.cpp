/*
 * Checks how a command name and its JSON arguments lead to an answer. The table maps exact names
 * to entries, dispatch_command runs a synchronous entry inside the call and hands an asynchronous
 * one to another thread, and Args reads typed values and keeps the first refusal as a text. The
 * tests enter at different depths: the table alone, the dispatcher with an invocation built by
 * hand, the shell's invoke with its future, and Args over a bare Call.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "support/headless_app.h"

namespace pelu::commands {
namespace {

TEST(CommandTable, HoldsOneHundredAndFourUniqueCommandsAndExactlyTheEightSynchronousOnes) {
  std::set<std::string_view> names, sync;
  for (const auto& entry : command_table()) {
    // insert reports false in second when the name is there already, so a duplicate is named here
    // and not only missed in the total below.
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    if (entry.kind == Kind::Sync) sync.insert(entry.name);
  }
  // The total and the set below are written out by hand: adding or removing a command, or changing
  // its kind, must be matched here.
  EXPECT_EQ(names.size(), 104u);
  EXPECT_EQ(sync, (std::set<std::string_view>{"save_secure_token", "get_secure_token", "delete_secure_token",
                                              "get_hardware_id", "stop_speaking", "begin_shortcut_recording",
                                              "end_shortcut_recording", "get_windows_ocr_availability"}));
}

// No trimming, no change of case and no match on a prefix: "translate" finds nothing although
// "translate_text" exists.
TEST(CommandTable, LookupIsExactAndCaseSensitive) {
  EXPECT_NE(find_command("translate_text"), nullptr);
  for (const char* name : {"Translate_text", "TRANSLATE_TEXT", "translate_text ", "translate", ""}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

TEST(Dispatcher, UnknownCommandIsRejectedByTheShell) {
  testing::HeadlessApp app;
  ASSERT_TRUE(app.start().ok());
  auto answer = app.invoke("Translate_Text");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Command Translate_Text not found");
}

TEST(Dispatcher, SynchronousCommandsAnswerInsideTheCallAndAsynchronousOnesOnAWorker) {
  testing::HeadlessApp app;
  struct Seen {
    std::thread::id thread;
    bool ok;
    Json value;
  };
  // Builds the invocation by hand and records the thread the answer comes on. The promise is held
  // by reference and may be filled after this returns, so it must outlive the answer. A second
  // answer would make set_value throw.
  auto call = [&](const std::string& name, std::promise<Seen>& seen) {
    shell::Resolver resolver([&seen](bool ok, Json value) {
      seen.set_value({std::this_thread::get_id(), ok, std::move(value)});
    });
    shell::Invocation invocation{name, Json::object(), "main", "main", true, resolver};
    bool handled = dispatch_command(app.app(), invocation);
    return std::make_pair(handled, resolver.answered());
  };

  std::promise<Seen> sync_seen;
  auto [sync_handled, sync_answered] = call("get_windows_ocr_availability", sync_seen);
  EXPECT_TRUE(sync_handled);
  // Read straight after the dispatch, so it proves that the answer came before the call returned.
  // For the asynchronous command the same flag depends on timing and is not checked.
  EXPECT_TRUE(sync_answered);
  auto sync = sync_seen.get_future().get();
  EXPECT_EQ(sync.thread, std::this_thread::get_id());
  EXPECT_TRUE(sync.ok);
  EXPECT_EQ(sync.value, Json::parse(R"({"available": false, "languages": []})"));

  std::promise<Seen> async_seen;
  auto [async_handled, async_answered] = call("get_available_models", async_seen);
  EXPECT_TRUE(async_handled);
  // Waits for the worker's answer, which also keeps async_seen alive until it is filled.
  auto async = async_seen.get_future().get();
  EXPECT_NE(async.thread, std::this_thread::get_id());

  std::promise<Seen> unknown_seen;
  // Only the returned flag counts here; nothing waits on this promise.
  EXPECT_FALSE(call("no_such_command", unknown_seen).first);
}

TEST(Dispatcher, TwoInvocationsInQuickSuccessionEachGetTheirOwnAnswer) {
  testing::HeadlessApp app;
  ASSERT_TRUE(app.start().ok());
  // Both calls are made before either answer is read, from two different windows.
  auto first = app.shell->invoke("main", "get_windows_ocr_availability");
  auto second = app.shell->invoke("settings", "get_windows_ocr_availability");
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
}

// Argument reading, through a command name that appears in the texts.
struct ArgCase {
  // One reading of arguments: read makes the calls on Args, and error is the text expected
  // afterwards, with nullopt for no refusal.
  const char* what;
  Json args;
  std::function<void(Args&)> read;
  std::optional<std::string> error;
};

TEST(Args, RefusalsCarryTheKeyTheCommandAndTheReadersMessage) {
  testing::HeadlessApp app;
  const std::string prefix = "invalid args `x` for command `process_snipe`: ";
  // A value of the wrong type and one out of range give different texts. 10.0 is refused as a
  // floating point although it is whole, while 2147483648, one above the top of i32, has the right
  // type and is refused as a value.
  std::vector<ArgCase> cases = {
      {"int32 accepts a negative", {{"x", -20}}, [](Args& a) { EXPECT_EQ(a.int32("x"), -20); }, std::nullopt},
      {"int32 refuses a fraction", {{"x", 10.5}}, [](Args& a) { a.int32("x"); },
       prefix + "invalid type: floating point `10.5`, expected i32"},
      {"int32 refuses a whole float", {{"x", 10.0}}, [](Args& a) { a.int32("x"); },
       prefix + "invalid type: floating point `10.0`, expected i32"},
      {"int32 range", {{"x", 2147483648LL}}, [](Args& a) { a.int32("x"); },
       prefix + "invalid value: integer `2147483648`, expected i32"},
      {"uint32 refuses a negative", {{"x", -1}}, [](Args& a) { a.uint32("x"); },
       prefix + "invalid value: integer `-1`, expected u32"},
      {"uint32 top", {{"x", 4294967295LL}}, [](Args& a) { EXPECT_EQ(a.uint32("x"), 4294967295u); }, std::nullopt},
      {"uint refuses a string", {{"x", "5"}}, [](Args& a) { a.uint("x"); },
       prefix + "invalid type: string \"5\", expected usize"},
      {"string refuses null", {{"x", nullptr}}, [](Args& a) { a.string("x"); },
       prefix + "invalid type: null, expected a string"},
      {"string refuses a number", {{"x", 5}}, [](Args& a) { a.string("x"); },
       prefix + "invalid type: integer `5`, expected a string"},
      {"boolean refuses a string", {{"x", "true"}}, [](Args& a) { a.boolean("x"); },
       prefix + "invalid type: string \"true\", expected a boolean"},
      {"number refuses a map", {{"x", Json::object()}}, [](Args& a) { a.number("x"); },
       prefix + "invalid type: map, expected f64"},
      {"number takes an integer", {{"x", 2}}, [](Args& a) { EXPECT_EQ(a.number("x"), 2.0); }, std::nullopt},
      {"any refuses absence", Json::object(), [](Args& a) { a.any("x"); },
       prefix + "command process_snipe missing required key x"},
      {"any takes null", {{"x", nullptr}}, [](Args& a) { EXPECT_TRUE(a.any("x").is_null()); }, std::nullopt},
      {"optional absent and null", {{"y", nullptr}},
       [](Args& a) {
         // x is absent and y is null; both read as no value and leave no error.
         EXPECT_FALSE(a.optional_string("x").has_value());
         EXPECT_FALSE(a.optional_string("y").has_value());
       },
       std::nullopt},
      {"optional of the wrong type", {{"x", true}}, [](Args& a) { a.optional_string("x"); },
       prefix + "invalid type: boolean `true`, expected a string"},
      {"first refusal wins", {{"x", "a"}},
       [](Args& a) {
         // A refused read does not throw, so the next one still runs. It would name the key
         // `missing`, but the first text stays.
         a.int32("x");
         a.string("missing");
       },
       prefix + "invalid type: string \"a\", expected i32"},
      {"unknown keys are ignored", {{"x", 1}, {"extra", "whatever"}}, [](Args& a) { a.int32("x"); }, std::nullopt},
  };
  for (auto& c : cases) {
    Call call{app.app(), "process_snipe", "sniper", c.args};
    Args args(call);
    c.read(args);
    // Taken after the reads, because a refusal shows only here and not in what the reader
    // returned.
    EXPECT_EQ(args.error_text(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace pelu::commands
