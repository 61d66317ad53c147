/*
 * Turns locale values into language tags, matches them with the installed Tesseract data, and
 * recognises bitmaps with the languages that remain. The first call that needs the recognizer
 * settles the language list and its outcome for the object's lifetime, failure included. The
 * recognizer itself comes and goes: listing the languages drops it, and the next recognition loads
 * it again from the stored code string. Both calls hold the mutex throughout, since they share the
 * recognizer and the start state.
 */
#include "platform/linux/tesseract_ocr.h"

#include <leptonica/allheaders.h>
#include <malloc.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace pelu::platform::linux_desktop {
namespace {

struct KnownLanguage {
  const char* primary;  // ISO 639-1
  const char* tag;      // the tag of its usual region
  const char* code;     // Tesseract data name
};

constexpr KnownLanguage kLanguages[] = {
    {"en", "en-US", "eng"}, {"de", "de-DE", "deu"}, {"fr", "fr-FR", "fra"}, {"es", "es-ES", "spa"},
    {"it", "it-IT", "ita"}, {"pt", "pt-BR", "por"}, {"nl", "nl-NL", "nld"}, {"pl", "pl-PL", "pol"},
    {"ru", "ru-RU", "rus"}, {"uk", "uk-UA", "ukr"}, {"tr", "tr-TR", "tur"}, {"cs", "cs-CZ", "ces"},
    {"sv", "sv-SE", "swe"}, {"da", "da-DK", "dan"}, {"fi", "fi-FI", "fin"}, {"nb", "nb-NO", "nor"},
    {"ja", "ja-JP", "jpn"}, {"ko", "ko-KR", "kor"}, {"zh", "zh-CN", "chi_sim"}, {"vi", "vi-VN", "vie"},
    {"ar", "ar-SA", "ara"}, {"el", "el-GR", "ell"}, {"hu", "hu-HU", "hun"}, {"ro", "ro-RO", "ron"},
};

const KnownLanguage* known(std::string_view primary) {
  for (const auto& language : kLanguages) {
    if (primary == language.primary) return &language;
  }
  return nullptr;
}

// "de_DE.UTF-8@euro" -> "de-DE"; "fr" -> "fr-FR"; "C" -> "en-US"; "" when unknown.
std::string tag_of_locale(std::string value) {
  // Codeset and modifier are cut first, so that "C.UTF-8" is reduced to "C" before the comparison
  // below.
  value = value.substr(0, value.find_first_of(".@"));
  if (value == "C" || value == "POSIX") return "en-US";
  std::replace(value.begin(), value.end(), '_', '-');
  const std::string primary = value.substr(0, value.find('-'));
  const KnownLanguage* language = known(primary);
  if (language == nullptr) return "";
  // A region given in the locale wins over the table's usual one: "en_GB" gives "en-GB", while
  // plain "en" gives "en-US".
  return value.find('-') == std::string::npos ? language->tag : value;
}

}  // namespace

std::vector<std::string> profile_language_tags(const std::vector<std::string>& locale_values) {
  std::vector<std::string> tags;
  for (const std::string& value : locale_values) {
    std::stringstream parts(value);
    std::string part;
    while (std::getline(parts, part, ':')) {
      const std::string tag = tag_of_locale(part);
      // The first mention fixes a tag's rank: "de_DE:en_US:de" gives "de-DE", "en-US", as the last
      // part repeats a tag. Empty and unknown parts are dropped.
      if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    }
  }
  if (tags.empty()) tags.push_back("en-US");
  return tags;
}

std::string tesseract_code_for_tag(const std::string& tag) {
  // Traditional Chinese has to be tested before the table lookup, which sees only "zh" and would
  // answer chi_sim.
  if (tag == "zh-TW" || tag == "zh-HK" || tag.rfind("zh-Hant", 0) == 0) return "chi_tra";
  const KnownLanguage* language = known(tag.substr(0, tag.find('-')));
  return language ? language->code : "";
}

std::vector<TesseractLanguage> choose_languages(const std::vector<std::string>& profile_tags,
                                                const std::vector<std::string>& installed_codes) {
  std::vector<TesseractLanguage> chosen;
  for (const std::string& tag : profile_tags) {
    const std::string code = tesseract_code_for_tag(tag);
    if (code.empty() || std::find(installed_codes.begin(), installed_codes.end(), code) == installed_codes.end()) continue;
    // Two tags may share one data name: "en-US" and "en-GB" both map to eng, so the first one
    // stands for it and the code is listed once.
    const bool taken = std::any_of(chosen.begin(), chosen.end(), [&](const auto& l) { return l.code == code; });
    if (!taken) chosen.push_back({code, tag});
  }
  return chosen;
}

TesseractOcr::TesseractOcr(std::optional<std::filesystem::path> datapath,
                           std::optional<std::vector<std::string>> profile_tags)
    : datapath_(std::move(datapath)) {
  if (profile_tags) {
    profile_tags_ = std::move(*profile_tags);
  } else {
    std::vector<std::string> values;
    // The order here is the order of preference, so LANGUAGE leads; unset and empty variables are
    // passed over.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* value = std::getenv(name); value && *value) values.emplace_back(value);
    }
    profile_tags_ = profile_language_tags(values);
  }
}

TesseractOcr::~TesseractOcr() {
  if (api_) api_->End();
}

Status TesseractOcr::ensure_started() {
  if (started_) return start_error_ ? Status(Err{*start_error_}) : Status{};
  started_ = true;
  const std::string datapath = datapath_ ? datapath_->string() : "";
  // The installed languages, read through a recognizer started for English
  // (or whatever loads), then the recognizer for the profile's languages.
  std::vector<std::string> installed;
  {
    tesseract::TessBaseAPI probe;
    // A null path selects Tesseract's default data folder. If this start fails, the installed list
    // stays empty and the start ends in the "no recognizer language" error below.
    if (probe.Init(datapath.empty() ? nullptr : datapath.c_str(), nullptr) == 0) {
      probe.GetAvailableLanguagesAsVector(&installed);
    }
    probe.End();
  }
  languages_ = choose_languages(profile_tags_, installed);
  if (languages_.empty()) {
    start_error_ = "no recognizer language installed for the user's languages";
    return Err{*start_error_};
  }
  // The join keeps the profile order, as in "deu+eng": Tesseract takes the first name as the
  // primary language.
  for (const auto& language : languages_) codes_ += (codes_.empty() ? "" : "+") + language.code;
  if (Status loaded = load_recognizer(); !loaded.ok()) {
    languages_.clear();
    start_error_ = loaded.error();
    return loaded;
  }
  return {};
}

Status TesseractOcr::load_recognizer() {
  if (api_) return {};
  const std::string datapath = datapath_ ? datapath_->string() : "";
  api_ = std::make_unique<tesseract::TessBaseAPI>();
  if (api_->Init(datapath.empty() ? nullptr : datapath.c_str(), codes_.c_str()) != 0) {
    // A recognizer that did not start must not stay, or the check at the top would take it for a
    // loaded one.
    api_.reset();
    return Err{"Tesseract could not start for " + codes_};
  }
  return {};
}

// The recognizer's models (some megabytes) are not kept for a list of
// languages: it is loaded again at the next recognition.
void TesseractOcr::unload_recognizer() {
  if (!api_) return;
  api_->End();
  // The object goes before the trim, so that the heap it frees can be handed back to the system.
  api_.reset();
  ::malloc_trim(0);
}

Result<std::vector<Result<std::string>>> TesseractOcr::recognizer_languages() {
  std::lock_guard lock(mutex_);
  std::vector<Result<std::string>> tags;
  // A failed start is answered as an empty list, not as an error; recognize() is the call that
  // reports the error's text.
  if (!ensure_started().ok()) return tags;
  unload_recognizer();
  for (const auto& language : languages_) tags.emplace_back(language.tag);
  return tags;
}

Result<std::uint32_t> TesseractOcr::max_image_dimension() { return std::uint32_t{8192}; }

Result<OcrResult> TesseractOcr::recognize(const SoftwareBitmap& bitmap) {
  std::lock_guard lock(mutex_);
  if (auto started = ensure_started(); !started.ok()) return Err{started.error()};
  if (auto loaded = load_recognizer(); !loaded.ok()) return Err{loaded.error()};
  const std::uint64_t pixels = static_cast<std::uint64_t>(bitmap.width) * bitmap.height;
  // This comes before the grey loop, which reads four bytes per pixel: 100 x 50 needs 20,000
  // bytes. A longer buffer is accepted and its rest ignored.
  if (bitmap.width == 0 || bitmap.height == 0 || bitmap.bgra.size() < pixels * 4) {
    return Err{"the bitmap holds fewer bytes than its size"};
  }
  // Grey levels: Tesseract's threshold on a colour image may pick a channel
  // in which a coloured panel is as dark as the text on it.
  std::vector<unsigned char> grey(pixels);
  for (std::uint64_t i = 0; i < pixels; ++i) {
    const unsigned blue = bitmap.bgra[i * 4], green = bitmap.bgra[i * 4 + 1], red = bitmap.bgra[i * 4 + 2];
    // The weights add up to 1000, and the 500 rounds to the nearest level: white stays 255, pure
    // red gives 76745 / 1000 = 76.
    grey[i] = static_cast<unsigned char>((299 * red + 587 * green + 114 * blue + 500) / 1000);
  }
  api_->SetImage(grey.data(), static_cast<int>(bitmap.width), static_cast<int>(bitmap.height), 1,
                 static_cast<int>(bitmap.width));
  if (api_->Recognize(nullptr) != 0) {
    api_->Clear();
    return Err{"Tesseract recognition failed"};
  }
  std::vector<OcrLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  if (it && !it->Empty(tesseract::RIL_WORD)) {
    std::vector<OcrWord> words;
    bool have_line = false;
    do {
      // The first word of a new line closes the line before it; have_line keeps the very first
      // word from pushing an empty line. The last line is pushed after the loop.
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) && have_line) {
        lines.push_back(OcrLine{std::move(words)});
        words = {};
      }
      have_line = true;
      int left = 0, top = 0, right = 0, bottom = 0;
      OcrWord word;
      if (it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
        word.bounding_rect = OcrWordRect{float(left), float(top), float(right - left), float(bottom - top)};
      } else {
        word.bounding_rect = Err{"no bounding box (0x80004005)"};
      }
      // GetUTF8Text hands over an array made with new[], which the caller must release with
      // delete[].
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      word.text = std::string(text ? text.get() : "");
      words.push_back(std::move(word));
    } while (it->Next(tesseract::RIL_WORD));
    if (have_line) lines.push_back(OcrLine{std::move(words)});
  }
  // Clear drops the results of this page but keeps the loaded language data, so the next bitmap
  // needs no new start.
  api_->Clear();
  OcrResult result;
  result.lines = std::move(lines);
  return result;
}

}  // namespace pelu::platform::linux_desktop
