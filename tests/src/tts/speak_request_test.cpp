/*
 * Checks which speech requests are accepted and how a refusal reads as JSON. Most tests go through
 * checked(), which runs the validation and turns its first error into JSON, or null for a valid
 * request. The checks run in the order text, language, rate, so a request with several faults
 * reports the earliest. Other tests build errors directly or from a platform error to pin the
 * exact output, and the last one counts the accepted language codes.
 */
#include "tts/speak_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace pelu::tts {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Repeats whole pieces, so 2000 times the emoji is 8000 bytes of UTF-8 but 2000 characters.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The JSON reply of validation, or null when the request is valid.
Json checked(std::string_view text, std::string_view lang, double rate) {
  auto error = validate_speak_request(text, lang, rate);
  return error ? speak_error_json(*error) : Json(nullptr);
}

TEST(SpeakRequest, TextChecksComeFirstAndCountScalarValues) {
  struct Case {
    std::string text;
    std::string lang;
    double rate;
    Json expected;
  };
  // The limit is 2000 scalar values, not bytes. Spaces at the ends count: 1 + 1999 + 1 gives 2001.
  // The rows with a bad tag or a NaN rate show that the text is judged first.
  const Case cases[] = {
      {"\u3000\u3000", "en", 1, {{"kind", "textEmpty"}}},
      {"\u00a0\n\r\t ", "en", 1, {{"kind", "textEmpty"}}},
      {"\u2028\u2029\u202f\u205f\u1680\u0085", "en", 1, {{"kind", "textEmpty"}}},
      {"\u200b", "en", 1, nullptr},  // zero width space is not white space
      {"", "not a tag", kNaN, {{"kind", "textEmpty"}}},
      {repeat("a", 2000), "en", 1, nullptr},
      {repeat("\U0001F600", 2000), "en", 1, nullptr},
      {repeat("a", 2001), "en", 1, {{"kind", "textTooLong"}, {"len", 2001}}},
      {" " + repeat("a", 1999) + " ", "en", 1, {{"kind", "textTooLong"}, {"len", 2001}}},
      {repeat("\u00e9", 2001), "en_US", 1, {{"kind", "textTooLong"}, {"len", 2001}}},
      {"  hello  ", "en-US", 1, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checked(c.text, c.lang, c.rate), c.expected) << c.text.substr(0, 20);
  }
}

TEST(SpeakRequest, LanguageTags) {
  // Case does not matter, and a later subtag may have up to eight characters: "en-12345678"
  // passes, while the nine letters in "en-abcdefghi" do not.
  for (const char* tag : {"en", "EN", "en-US", "en-us", "zh-Hans-CN", "de-CH-1996", "fil-PH", "sr-Latn-RS",
                          "BHO", "en-12345678"}) {
    EXPECT_EQ(checked("hi", tag, 1), Json(nullptr)) << tag;
  }
  // Some tags are malformed; others, such as "eng", "iw" and "xx", have a proper form but a
  // language that is not on the list. The error repeats the tag as it was given, spaces included.
  for (const char* tag : {"", "en_US", "en-", "-en", "en--US", "en-x-abc", "en-abcdefghi", "eng", "iw", "und",
                          " en", "en ", "en-US ", "xx", "e\u00f1", "en-\u00e9\u00e9"}) {
    EXPECT_EQ(checked("hi", tag, 1), (Json{{"kind", "languageNotAllowed"}, {"lang", tag}})) << tag;
  }
}

TEST(SpeakRequest, RateBoundsAndTheirJson) {
  // Both bounds, 0.5 and 6.0, are allowed themselves.
  for (double rate : {0.5, 1.0, 2.0, 6.0}) EXPECT_EQ(checked("hi", "en", rate), Json(nullptr)) << rate;
  for (double rate : {0.4999, 6.0001, 0.0, -1.0}) {
    EXPECT_EQ(checked("hi", "en", rate), (Json{{"kind", "rateOutOfRange"}, {"rate", rate}})) << rate;
  }
  // NaN compares false with everything, so a test for "below 0.5 or above 6.0" alone would accept
  // it. JSON has no NaN or infinity, hence the null, and the text is compared because NaN does not
  // equal itself.
  for (double rate : {kNaN, kInf, -kInf}) {
    EXPECT_EQ(checked("hi", "en", rate).dump(), R"({"kind":"rateOutOfRange","rate":null})") << rate;
  }
}

TEST(SpeakRequest, ErrorJsonHasKindFirstAndExactNames) {
  EXPECT_EQ(speak_error_json(SpeakError::text_empty()).dump(), R"({"kind":"textEmpty"})");
  EXPECT_EQ(speak_error_json(SpeakError::not_supported()).dump(), R"({"kind":"notSupported"})");
  EXPECT_EQ(speak_error_json(SpeakError::text_too_long(2001)).dump(), R"({"kind":"textTooLong","len":2001})");
  EXPECT_EQ(speak_error_json(SpeakError::language_not_allowed("en_US")).dump(),
            R"({"kind":"languageNotAllowed","lang":"en_US"})");
  EXPECT_EQ(speak_error_json(SpeakError::rate_out_of_range(6.5)).dump(),
            R"({"kind":"rateOutOfRange","rate":6.5})");
  EXPECT_EQ(speak_error_json(SpeakError::no_voice_for_language("km-KH")).dump(),
            R"({"kind":"noVoiceForLanguage","lang":"km-KH"})");
  // The message ends in a bracket followed by a quote, which would close a plain raw string; the
  // extra j in the delimiter prevents that.
  EXPECT_EQ(speak_error_json(SpeakError::synthesis_failed("boom (0x00000001)")).dump(),
            R"j({"kind":"synthesisFailed","message":"boom (0x00000001)"})j");
}

TEST(SpeakRequest, PlatformErrorText) {
  struct Case {
    std::uint32_t code;
    const char* description;
    const char* message;
  };
  // White space at the end of the description is cut, then the code follows in brackets as eight
  // upper-case hex digits: 5 gives (0x00000005). If nothing is left of the description, the code
  // stands alone without brackets.
  const Case cases[] = {
      {0x100006FF, "The specified voice does not exist", "The specified voice does not exist (0x100006FF)"},
      {5, "Could not open resource \r\n\t ", "Could not open resource (0x00000005)"},
      {0xABCDEF01, "", "0xABCDEF01"},
      {0, " \n", "0x00000000"},
  };
  for (const auto& c : cases) {
    SpeakError error = speech_platform_error(platform::SpeechPlatformError{c.code, c.description});
    EXPECT_EQ(error.kind, SpeakError::Kind::SynthesisFailed);
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(SpeakRequest, AllowedPrimarySubtags) {
  int two = 0, three = 0;
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) {
      // Tries all 676 pairs and 17576 triples of letters, adding 1 for each accepted code. A
      // change to the list of languages must change the totals below.
      two += is_allowed_primary_subtag(std::string{a, b});
      for (char c = 'a'; c <= 'z'; ++c) three += is_allowed_primary_subtag(std::string{a, b, c});
    }
  }
  EXPECT_EQ(two, 125);
  EXPECT_EQ(three, 6);
  // Together with the count of six, these names fix the three-letter codes completely.
  for (const char* code : {"bem", "bho", "ceb", "fil", "kok", "mai"})
    EXPECT_TRUE(is_allowed_primary_subtag(code));
  // The lookup expects lower case. A tag such as "EN" passes validation, so the folding happens
  // there, before the lookup.
  EXPECT_FALSE(is_allowed_primary_subtag("EN"));
}

}  // namespace
}  // namespace pelu::tts
