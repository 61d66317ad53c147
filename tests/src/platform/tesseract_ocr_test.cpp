/*
 * Follows the choice of recognition languages from locale values to profile tags, to Tesseract
 * codes, to the ones with installed data, and then runs TesseractOcr itself. The last test skips
 * itself where no English data is installed.
 */
#ifdef PELU_HAVE_DESKTOP
#include "platform/linux/tesseract_ocr.h"

#include <gtest/gtest.h>

namespace pelu::platform::linux_desktop {
namespace {

// Encodings and @ modifiers are cut off, colon lists are split in order, and repeats are dropped.
// A bare language gets a default region: "fr_CA:fr:en" gives fr-CA, fr-FR, en-US. C, POSIX or no
// values fall back to en-US.
TEST(TesseractLanguages, ProfileTagsFromTheLocale) {
  const struct {
    std::vector<std::string> values;
    std::vector<std::string> tags;
  } cases[] = {
      {{}, {"en-US"}},
      {{"C.UTF-8"}, {"en-US"}},
      {{"POSIX"}, {"en-US"}},
      {{"de_DE.UTF-8"}, {"de-DE"}},
      {{"fr_CA:fr:en", "de_DE.UTF-8"}, {"fr-CA", "fr-FR", "en-US", "de-DE"}},
      {{"sr@latin", "en_GB.UTF-8@euro"}, {"en-GB"}},  // unknown languages are left out
      {{"en_US.UTF-8", "en_US.UTF-8"}, {"en-US"}},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_language_tags(c.values), c.tags);
}

TEST(TesseractLanguages, ChosenFromTheInstalledData) {
  EXPECT_EQ(tesseract_code_for_tag("en-US"), "eng");
  EXPECT_EQ(tesseract_code_for_tag("zh-CN"), "chi_sim");
  EXPECT_EQ(tesseract_code_for_tag("zh-TW"), "chi_tra");
  EXPECT_EQ(tesseract_code_for_tag("xx-YY"), "");

  // Japanese drops out for lack of data, and "osd" because no tag maps to it. Both English tags
  // map to "eng", which is listed once.
  auto chosen = choose_languages({"de-DE", "en-GB", "en-US", "ja-JP"}, {"eng", "osd", "deu"});
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].code, "deu");
  EXPECT_EQ(chosen[0].tag, "de-DE");
  EXPECT_EQ(chosen[1].code, "eng");
  EXPECT_EQ(chosen[1].tag, "en-GB");  // the first tag that asked for it
  EXPECT_TRUE(choose_languages({"ja-JP"}, {"eng"}).empty());
}

TEST(TesseractLanguages, NoInstalledLanguageMeansNoRecognizer) {
  // This tag has no Tesseract code, so the result is the same whatever data is installed.
  TesseractOcr ocr(std::nullopt, std::vector<std::string>{"xx-YY"});
  auto languages = ocr.recognizer_languages();
  ASSERT_TRUE(languages.ok());
  EXPECT_TRUE(languages->empty());
  EXPECT_FALSE(ocr.recognize(SoftwareBitmap{1, 1, {0, 0, 0, 255}}).ok());
}

// The recognizer let go once the languages are listed is loaded again for
// each recognition after a listing.
TEST(TesseractLanguages, RecognizesAfterListingTheLanguages) {
  TesseractOcr ocr(std::nullopt, std::vector<std::string>{"en-US"});
  auto languages = ocr.recognizer_languages();
  ASSERT_TRUE(languages.ok());
  if (languages->empty()) GTEST_SKIP() << "no English recognizer data installed";
  // Four bytes per pixel, all 255: a blank white picture, so success with no lines is expected.
  const SoftwareBitmap white{64, 32, std::vector<std::uint8_t>(64 * 32 * 4, 255)};
  for (int round = 0; round < 2; ++round) {
    auto result = ocr.recognize(white);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->lines.ok());
    EXPECT_TRUE(result->lines->empty());
    // Listing again makes the second round load the recognizer anew.
    ASSERT_TRUE(ocr.recognizer_languages().ok());
  }
}

}  // namespace
}  // namespace pelu::platform::linux_desktop
#endif  // PELU_HAVE_DESKTOP
