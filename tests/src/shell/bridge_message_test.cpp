#include <gtest/gtest.h>

#include "shell/invoke.h"

namespace pelu::shell {
namespace {

TEST(BridgeMessage, ReadsAWholeMessage) {
  BridgeMessage m = read_bridge_message(R"({"id":7,"cmd":"translate_text","args":{"text":"\ud83d\ude00"}})");
  EXPECT_TRUE(m.error.empty());
  EXPECT_EQ(m.id, Json(7));
  EXPECT_EQ(m.command, "translate_text");
  EXPECT_EQ(m.args["text"], "\xF0\x9F\x98\x80");
  EXPECT_EQ(read_bridge_message(R"({"id":1,"cmd":"x"})").args, Json::object());
}

// A page's text cut in the middle of a surrogate pair is written by the
// page's JSON writer as a lone "\ud83d" escape, which is no valid JSON: the
// call must still be answered.
TEST(BridgeMessage, AnswersUnreadableMessagesThatNameTheirCall) {
  struct Case {
    const char* name;
    std::string text;
    Json id;
  };
  const std::string prompt(299, 'x');
  std::vector<Case> cases = {
      {"half a surrogate pair", R"({"id":12,"cmd":"save_custom_prompt","args":{"prompt":")" + prompt + R"(\ud83d"}})",
       Json(12)},
      {"a low half alone", R"({"id":13,"cmd":"c","args":{"t":"\udc00"}})", Json(13)},
      {"cut short", R"({"id":14,"cmd":"c","args":{"t":)", Json(14)},
      {"an id nested deeper is not the call's", R"({"args":{"id":99,"t":"\ud800"},"id":3})", Json()},
      {"not JSON at all", "hello", Json()},
  };
  for (const auto& c : cases) {
    BridgeMessage m = read_bridge_message(c.text);
    EXPECT_FALSE(m.error.empty()) << c.name;
    EXPECT_EQ(m.error.rfind("invalid bridge message: not valid JSON at byte ", 0), 0u) << c.name << ": " << m.error;
    EXPECT_EQ(m.id, c.id) << c.name;
    EXPECT_TRUE(m.command.empty()) << c.name;
  }
}

// A page may post any text: nesting past the limit is refused with the
// reader's usual error (the call still answered when its id is readable),
// whatever the size; everything within the limit is read whole.
TEST(BridgeMessage, DeepAndHugeTexts) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::size_t deepest_args = kJsonDepthLimit - 1;  // the message itself is a level
  std::string wide = "[]";
  for (int i = 1; i < 1000000; ++i) wide += ",[]";
  struct Case {
    const char* name;
    std::string text;
    Json id;
    bool read;
  };
  const Case cases[] = {
      {"200,000 levels", R"({"id":21,"cmd":"add_to_local_history","args":{"entry":)" + nested(200000) + "}}",
       Json(21), false},
      {"200,000 levels before the id", R"({"cmd":"c","args":)" + nested(200000) + R"(,"id":22})", Json(22), false},
      {"200,000 objects never closed", R"({"id":23,"cmd":"c","args":)" + std::string(200000, '{'), Json(23), false},
      {"one level too many", R"({"id":24,"cmd":"c","args":)" + nested(deepest_args + 1) + "}", Json(24), false},
      {"the deepest readable", R"({"id":25,"cmd":"c","args":)" + nested(deepest_args) + "}", Json(25), true},
      {"an 8 MB text", R"({"id":26,"cmd":"c","args":{"t":")" + std::string(8 << 20, 'x') + R"("}})", Json(26), true},
      {"a million elements", R"({"id":27,"cmd":"c","args":[)" + wide + "]}", Json(27), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeMessage m = read_bridge_message(c.text);
    EXPECT_EQ(m.id, c.id);
    if (c.read) {
      EXPECT_TRUE(m.error.empty()) << m.error;
      EXPECT_EQ(m.command, "c");
      EXPECT_EQ(m.args, Json::parse(c.text)["args"]);
    } else {
      EXPECT_EQ(m.error.rfind("invalid bridge message: not valid JSON at byte ", 0), 0u) << m.error;
      EXPECT_TRUE(m.command.empty());
    }
  }
}

TEST(BridgeMessage, RefusesMessagesWithoutACommand) {
  BridgeMessage m = read_bridge_message(R"({"id":5,"args":{}})");
  EXPECT_EQ(m.error, "invalid bridge message: no command");
  EXPECT_EQ(m.id, Json(5));
  EXPECT_EQ(read_bridge_message("[1,2]").error, "invalid bridge message: not an object");
  EXPECT_EQ(read_bridge_message(R"({"id":6,"cmd":42})").error, "invalid bridge message: no command");
}

}  // namespace
}  // namespace pelu::shell
