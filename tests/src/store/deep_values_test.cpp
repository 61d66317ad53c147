// Deeply nested JSON and the settings file: a file nested past the limit is
// unread at start and moved aside at the first write (the exit save too),
// and the deepest values a page can send go through the setters, the file
// and the next start unchanged.
#include <gtest/gtest.h>

#include "lib.h"
#include "shell/invoke.h"
#include "store/settings_store.h"
#include "store_fixture.h"

namespace pelu::testing {
namespace {

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

using DeepValues = StoreTest;

TEST_F(DeepValues, AFileNestedPastTheLimitIsUnreadAtStartAndMovedAsideAtExit) {
  const std::string content =
      R"({"target_lang": "German", "hardware_acceleration": false, "translation_history": [)" +
      nested(200000) + "]}";
  write_text(file(), content);
  EXPECT_TRUE(read_hardware_acceleration(file()));  // as from any unreadable file
  auto store = opened_store();
  EXPECT_FALSE(store->get("target_lang").has_value());
  EXPECT_FALSE(store->get("translation_history").has_value());
  store::flush_settings_store();
  auto aside = file();
  aside += store::kUnreadSuffix;
  EXPECT_EQ(read_text(aside), content);
  EXPECT_EQ(read_text(file()), "{}");
  // A setter goes on from the empty store.
  ASSERT_TRUE(invoke("add_to_local_history", {{"entry", {{"id", "e1"}}}}).ok);
  EXPECT_EQ(read_text(file()), "{\n  \"translation_history\": [\n    {\n      \"id\": \"e1\"\n    }\n  ]\n}");
}

TEST_F(DeepValues, AFileAtTheLimitIsReadAndWrittenAsBefore) {
  const std::string content = R"({"translation_history": [)" + nested(kJsonDepthLimit - 2) + "]}";
  write_text(file(), content);
  auto store = opened_store();
  EXPECT_EQ(store->get("translation_history"), Json::parse(content)["translation_history"]);
  store::flush_settings_store();
  EXPECT_EQ(read_text(file()), Json::parse(content).dump(2));
}

// The page's route: its text read by the bridge, then the setter. The
// written form stays within a small multiple of what the page sent.
TEST_F(DeepValues, TheDeepestValuesAPageCanSendSurviveTheFileAndTheNextStart) {
  const std::string deepest = nested(kJsonDepthLimit - 3);   // message, args, entry or patch
  std::string keywords = "[" + nested(kJsonDepthLimit - 4);  // about 8 KB, each branch as deep as may be
  for (int i = 1; i < 64; ++i) keywords += "," + nested(kJsonDepthLimit - 4);
  keywords += "]";
  for (const std::string& text :
       {R"({"id":1,"cmd":"add_to_local_history","args":{"entry":{"id":"e1","keywords":)" + keywords + "}}}",
        R"({"id":2,"cmd":"update_local_history_entry","args":{"entryId":"e1","patch":{"explanation":)" +
            deepest + "}}}"}) {
    shell::BridgeMessage message = shell::read_bridge_message(text);
    ASSERT_TRUE(message.error.empty()) << message.error;
    auto answer = invoke(message.command, message.args);
    ASSERT_TRUE(answer.ok) << answer.value;
  }
  // One level more is refused before any command sees it.
  EXPECT_FALSE(shell::read_bridge_message(R"({"id":3,"cmd":"add_to_local_history","args":{"entry":{"k":)" +
                                          nested(kJsonDepthLimit - 2) + "}}}")
                   .error.empty());
  store::flush_settings_store();
  auto reloaded = store::SettingsStore::load(file());
  const Json expected = Json::array(
      {Json{{"id", "e1"}, {"keywords", Json::parse(keywords)}, {"explanation", Json::parse(deepest)}}});
  EXPECT_EQ(reloaded->get("translation_history"), expected);
  EXPECT_LT(std::filesystem::file_size(file()), 1u << 20);
}

}  // namespace
}  // namespace pelu::testing
