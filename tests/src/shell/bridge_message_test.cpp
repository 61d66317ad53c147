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

TEST(BridgeMessage, RefusesMessagesWithoutACommand) {
  BridgeMessage m = read_bridge_message(R"({"id":5,"args":{}})");
  EXPECT_EQ(m.error, "invalid bridge message: no command");
  EXPECT_EQ(m.id, Json(5));
  EXPECT_EQ(read_bridge_message("[1,2]").error, "invalid bridge message: not an object");
  EXPECT_EQ(read_bridge_message(R"({"id":6,"cmd":42})").error, "invalid bridge message: no command");
}

}  // namespace
}  // namespace pelu::shell
