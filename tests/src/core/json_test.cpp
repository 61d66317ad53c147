// The reader of outside JSON text: the nesting limit, counted as the parser
// counts, and everything within it read as the library reads it.
#include "core/json.h"

#include <gtest/gtest.h>

#include <string>

namespace pelu {
namespace {

std::string arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

TEST(ParseJson, RefusesNestingPastTheLimitAndReadsEverythingElseAsTheLibrary) {
  constexpr std::size_t L = kJsonDepthLimit;
  const std::string brackets_in_strings =
      "[\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"]";
  struct Case {
    const char* name;
    std::string text;
    std::size_t refused_at;  // 1-based byte of the bracket too many; 0 when read
  };
  const Case cases[] = {
      {"arrays at the limit", arrays(L), 0},
      {"arrays one past it", arrays(L + 1), L + 1},
      {"objects at the limit", objects(L), 0},
      {"objects one past it", objects(L + 1), 5 * L + 1},
      {"levels closed before the next open", "[" + arrays(L - 1) + "," + arrays(L - 1) + "]", 0},
      {"a level past it after a closed branch", "[" + arrays(L - 1) + "," + arrays(L) + "]", 3 * L},
      {"brackets and an escaped quote inside a string", brackets_in_strings, 0},
      {"an escaped backslash ends no string early", "[\"\\\\\"," + arrays(L) + "]", 6 + L},
      {"200,000 levels", arrays(200000), L + 1},
      {"200,000 levels never closed", std::string(200000, '{'), L + 1},
      {"not JSON, not deep", "{\"a\":", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused_at == 0) {
      const Json expected = Json::parse(c.text, nullptr, false);
      const Json read = parse_json_or_discarded(c.text);
      EXPECT_EQ(read.is_discarded(), expected.is_discarded());
      if (!expected.is_discarded()) {
        EXPECT_EQ(read, expected);
        EXPECT_EQ(parse_json(c.text), expected);
      }
      continue;
    }
    EXPECT_TRUE(parse_json_or_discarded(c.text).is_discarded());
    EXPECT_EQ(find_excess_nesting(c.text), c.refused_at - 1);
    try {
      (void)parse_json(c.text);
      ADD_FAILURE() << "read";
    } catch (const Json::parse_error& error) {
      EXPECT_EQ(error.byte, c.refused_at);
      EXPECT_NE(std::string(error.what()).find("nested deeper than"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace pelu
