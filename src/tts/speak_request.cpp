/*
 * Decides whether a read-aloud request may go on, and puts failures into the forms that leave this
 * layer. Validation takes text, language tag and rate in turn and stops at the first failure, so
 * one SpeakError carries one reason. The tag check takes its primary subtag from voice_selection,
 * already lower-cased, and looks it up in a constant table. Errors of the speech platform come in
 * by a second path: they are flattened to one line of text and wrapped as SynthesisFailed. Nothing
 * is remembered between calls.
 */
#include "tts/speak_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/text.h"
#include "tts/voice_selection.h"

namespace pelu::tts {
namespace {

// Stored order; only membership matters.
constexpr std::array<std::string_view, 131> kAllowedPrimarySubtags = {
    "af", "am", "ar",  "as", "ay", "az", "ba", "bem", "bho", "bm", "bn", "bo", "br", "bs", "bg", "ca", "ceb",
    "ce", "co", "cs",  "cy", "da", "de", "el", "en",  "eo",  "es", "et", "eu", "fa", "ff", "fi", "fj", "fil",
    "fo", "fr", "fy",  "ga", "gd", "gl", "gn", "gu",  "ha",  "he", "hi", "hr", "ht", "hu", "hy", "id", "ig",
    "is", "it", "ja",  "jv", "ka", "kk", "km", "kn",  "kok", "ko", "ks", "ku", "ky", "lb", "lg", "ln", "lo",
    "lt", "lv", "mai", "mg", "mi", "mk", "ml", "mn",  "mr",  "ms", "mt", "my", "ne", "nl", "no", "nb", "ny",
    "oc", "or", "pa",  "pl", "ps", "pt", "qu", "rm",  "rn",  "ro", "ru", "rw", "sd", "sc", "si", "sk", "sl",
    "sm", "sn", "so",  "sq", "sr", "st", "sv", "sw",  "ta",  "te", "tg", "th", "ti", "tk", "tn", "to", "tr",
    "tt", "ug", "uk",  "ur", "uz", "vi", "wo", "xh",  "yi",  "yo", "zh", "zu",
};

// Written as plain ranges because std::isalnum follows the C locale and is undefined for negative
// char values, which the bytes of non-ASCII text can be.
bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// 2 to 8 ASCII letters or digits.
bool is_valid_subtag(std::string_view subtag) {
  return subtag.size() >= 2 && subtag.size() <= 8 &&
         std::all_of(subtag.begin(), subtag.end(), is_ascii_alphanumeric);
}

// The primary subtag must be in the table; the later ones are tested for shape only, so "EN-us"
// and "en-Latn-US" pass. "en_US" has no dash, is taken whole as "en_us" and fails on the
// underscore.
bool is_allowed_tag(std::string_view lang) {
  std::string primary = primary_language_subtag(lang);
  if (!is_valid_subtag(primary) || !is_allowed_primary_subtag(primary)) return false;
  for (std::size_t dash = lang.find('-'); dash != std::string_view::npos;) {
    std::size_t start = dash + 1;
    // With no further dash, npos as the length takes the rest of the tag. For "en-" the start
    // equals the size, which substr allows: the subtag is empty and fails, as does the middle one
    // of "en--US".
    dash = lang.find('-', start);
    if (!is_valid_subtag(lang.substr(start, dash == std::string_view::npos ? dash : dash - start)))
      return false;
  }
  return true;
}

// Unicode scalar values of valid UTF-8: the bytes that do not continue a sequence.
std::uint64_t count_scalar_values(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 & C0 gives C0 and counts, A9 & C0
  // gives 80 and does not, so the length is 1.
  return static_cast<std::uint64_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string_view speak_error_kind_name(SpeakError::Kind kind) {
  switch (kind) {
    case SpeakError::Kind::TextEmpty:
      return "textEmpty";
    case SpeakError::Kind::TextTooLong:
      return "textTooLong";
    case SpeakError::Kind::LanguageNotAllowed:
      return "languageNotAllowed";
    case SpeakError::Kind::RateOutOfRange:
      return "rateOutOfRange";
    case SpeakError::Kind::NoVoiceForLanguage:
      return "noVoiceForLanguage";
    case SpeakError::Kind::NotSupported:
      return "notSupported";
    case SpeakError::Kind::SynthesisFailed:
      return "synthesisFailed";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is left out.
  return "notSupported";
}

Json speak_error_json(const SpeakError& error) {
  Json json = Json::object();
  json["kind"] = std::string(speak_error_kind_name(error.kind));
  switch (error.kind) {
    case SpeakError::Kind::TextTooLong:
      json["len"] = error.len;
      break;
    case SpeakError::Kind::LanguageNotAllowed:
    case SpeakError::Kind::NoVoiceForLanguage:
      json["lang"] = error.lang;
      break;
    case SpeakError::Kind::RateOutOfRange:
      // JSON has no NaN or infinity, and those values do get here, since validation rejects them
      // with the rate attached.
      json["rate"] = std::isfinite(error.rate) ? Json(error.rate) : Json(nullptr);
      break;
    case SpeakError::Kind::SynthesisFailed:
      json["message"] = error.message;
      break;
    case SpeakError::Kind::TextEmpty:
    case SpeakError::Kind::NotSupported:
      break;
  }
  return json;
}

bool is_allowed_primary_subtag(std::string_view code) {
  return std::find(kAllowedPrimarySubtags.begin(), kAllowedPrimarySubtags.end(), code) !=
         kAllowedPrimarySubtags.end();
}

std::optional<SpeakError> validate_speak_request(std::string_view text, std::string_view lang, double rate) {
  if (text::is_blank(text)) return SpeakError::text_empty();
  // Counts the text as given, surrounding white space included; 2000 passes and 2001 fails.
  if (std::uint64_t len = count_scalar_values(text); len > kMaxSpeakTextLength)
    return SpeakError::text_too_long(len);
  if (!is_allowed_tag(lang)) return SpeakError::language_not_allowed(std::string(lang));
  // Both bounds are inclusive, so 0.5 and 6.0 pass.
  if (!(std::isfinite(rate) && rate >= kMinSpeakRate && rate <= kMaxSpeakRate)) {
    return SpeakError::rate_out_of_range(rate);
  }
  return std::nullopt;
}

std::string speech_platform_error_text(const platform::SpeechPlatformError& error) {
  std::string_view description = error.description;
  // Trailing line breaks would push the code onto a line of its own. "No voice.\r\n" with code 31
  // becomes "No voice. (0x0000001F)"; a description of white space alone ends up empty and leaves
  // just the code.
  while (!description.empty() &&
         std::string_view("\t\n\v\f\r ").find(description.back()) != std::string_view::npos) {
    description.remove_suffix(1);
  }
  std::string code = fmt::format("0x{:08X}", error.code);
  if (description.empty()) return code;
  return fmt::format("{} ({})", description, code);
}

SpeakError speech_platform_error(platform::SpeechPlatformError error) {
  return SpeakError::synthesis_failed(speech_platform_error_text(error));
}

}  // namespace pelu::tts
