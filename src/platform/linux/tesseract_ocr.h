// The system recognizer of the Linux desktop: Tesseract with the language data
// installed on the machine (tesseract-ocr-*), for the user's profile
// languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG; the C locale counts as
// English). It answers its languages as BCP-47 tags ("en-US"), recognises a
// BGRA bitmap into lines of words with their rectangles, and has no
// recognizer when none of the profile languages is installed. Registered as
// managed state by the desktop layers; any thread (one recognition at a time).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_ocr.h"

namespace tesseract {
class TessBaseAPI;
}

namespace pelu::platform::linux_desktop {

// A recognizer language: the Tesseract data name and the tag shown for it.
struct TesseractLanguage {
  std::string code;  // "eng"
  std::string tag;   // "en-US"
};

// The profile languages as tags, in order, from the environment's values
// ("de_DE.UTF-8:fr" -> "de-DE", "fr-FR"; "C" and "POSIX" -> "en-US").
std::vector<std::string> profile_language_tags(const std::vector<std::string>& locale_values);
// The Tesseract data name of a tag ("en-US" -> "eng", "zh-TW" -> "chi_tra"); empty when unknown.
std::string tesseract_code_for_tag(const std::string& tag);
// The installed languages that serve the profile, in profile order.
std::vector<TesseractLanguage> choose_languages(const std::vector<std::string>& profile_tags,
                                                const std::vector<std::string>& installed_codes);

class TesseractOcr : public SystemOcr {
 public:
  // `datapath`: the tessdata folder (none: Tesseract's own default);
  // `profile_tags`: none means from the environment.
  explicit TesseractOcr(std::optional<std::filesystem::path> datapath = std::nullopt,
                        std::optional<std::vector<std::string>> profile_tags = std::nullopt);
  ~TesseractOcr() override;

  Result<std::vector<Result<std::string>>> recognizer_languages() override;
  Result<std::uint32_t> max_image_dimension() override;
  Result<OcrResult> recognize(const SoftwareBitmap& bitmap) override;

 private:
  // With mutex_ held: the languages chosen and the recognizer loaded once.
  Status ensure_started();
  Status load_recognizer();
  void unload_recognizer();

  std::optional<std::filesystem::path> datapath_;
  std::vector<std::string> profile_tags_;
  std::mutex mutex_;
  bool started_ = false;
  std::optional<std::string> start_error_;
  std::vector<TesseractLanguage> languages_;
  std::string codes_;  // the languages' data names, "+" between them
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace pelu::platform::linux_desktop
