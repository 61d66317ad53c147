/*
 * Checks that a voice is picked by a match of the whole tag, ignoring case, and failing that by
 * the first voice with the same primary subtag, the part before the first hyphen.
 */
#include "tts/voice_selection.h"

#include <gtest/gtest.h>

namespace pelu::tts {
namespace {

TEST(VoiceSelection, MatchingOrder) {
  struct Case {
    std::vector<std::string> voices;
    std::string tag;
    std::optional<std::size_t> expected;
  };
  // The lowest index wins within a pass: for zh-CN, zh-cmn at 1 comes before zh at 2. Blanks are
  // not trimmed.
  const Case cases[] = {
      {{"en-US", "en-GB"}, "en-gb", 1},  // the exact pass beats the earlier primary match
      {{"en-US", "en-GB"}, "en-AU", 0},
      {{"en-US"}, "EN-US", 0},
      {{"EN"}, "en-US", 0},
      {{"zh-CN", "zh-TW"}, "zh-Hant-TW", 0},
      {{"en_US"}, "en-US", std::nullopt},
      {{"fr-FR"}, "en-US", std::nullopt},
      {{}, "en-US", std::nullopt},
      {{"fr", "en-us", "en", "en-us"}, "en-US", 1},
      {{"cmn", "zh-cmn", "zh"}, "zh-CN", 1},
      {{" en-us"}, "en-US", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_voice_for_language(c.voices, c.tag), c.expected) << c.tag;
}

// Only ASCII letters are lowered, and an underscore does not end the subtag.
TEST(VoiceSelection, PrimarySubtag) {
  EXPECT_EQ(primary_language_subtag("zh-Hans-CN"), "zh");
  EXPECT_EQ(primary_language_subtag("EN"), "en");
  EXPECT_EQ(primary_language_subtag("-en"), "");
  EXPECT_EQ(primary_language_subtag("En_US-x"), "en_us");
  EXPECT_EQ(primary_language_subtag("\u00c9N-x"), "\u00c9n");
}

}  // namespace
}  // namespace pelu::tts
