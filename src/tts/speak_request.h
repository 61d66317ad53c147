// Read-aloud requests and their errors: the limits of a request (text, language
// tag, rate), the order in which they are checked, `SpeakError` with its JSON
// form (the error reply of speak_text), and the turning of a speech-platform
// error into a `SpeakError`. Pure functions, callable from any thread; used by
// the speak command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/speech.h"

namespace pelu::tts {

inline constexpr std::size_t kMaxSpeakTextLength = 2000;  // Unicode scalar values
inline constexpr double kMinSpeakRate = 0.5;
inline constexpr double kMaxSpeakRate = 6.0;

// A failed read-aloud request. Only the field of its kind is meaningful:
// `len` (TextTooLong), `lang` (LanguageNotAllowed, NoVoiceForLanguage),
// `rate` (RateOutOfRange), `message` (SynthesisFailed).
struct SpeakError {
  enum class Kind {
    TextEmpty,
    TextTooLong,
    LanguageNotAllowed,
    RateOutOfRange,
    NoVoiceForLanguage,
    NotSupported,
    SynthesisFailed,
  };
  Kind kind = Kind::TextEmpty;
  std::uint64_t len = 0;
  std::string lang;
  double rate = 0;
  std::string message;

  static SpeakError of(Kind kind) {
    SpeakError error;
    error.kind = kind;
    return error;
  }
  static SpeakError text_empty() { return of(Kind::TextEmpty); }
  static SpeakError text_too_long(std::uint64_t len) {
    SpeakError error = of(Kind::TextTooLong);
    error.len = len;
    return error;
  }
  static SpeakError language_not_allowed(std::string lang) {
    SpeakError error = of(Kind::LanguageNotAllowed);
    error.lang = std::move(lang);
    return error;
  }
  static SpeakError rate_out_of_range(double rate) {
    SpeakError error = of(Kind::RateOutOfRange);
    error.rate = rate;
    return error;
  }
  static SpeakError no_voice_for_language(std::string lang) {
    SpeakError error = of(Kind::NoVoiceForLanguage);
    error.lang = std::move(lang);
    return error;
  }
  static SpeakError not_supported() { return of(Kind::NotSupported); }
  static SpeakError synthesis_failed(std::string message) {
    SpeakError error = of(Kind::SynthesisFailed);
    error.message = std::move(message);
    return error;
  }
};

// The kind's name as the pages match on it ("textEmpty", "synthesisFailed", ...).
std::string_view speak_error_kind_name(SpeakError::Kind kind);

// {"kind": name} followed by the kind's one field, if any; a rate that is not
// finite is written as null.
Json speak_error_json(const SpeakError& error);

// Whether `code` (already lower-case) is one of the allowed primary subtags.
bool is_allowed_primary_subtag(std::string_view code);

// The first failed check, in the order: empty text (after trimming Unicode
// white space), length, language tag, rate. Never any other kind.
std::optional<SpeakError> validate_speak_request(std::string_view text, std::string_view lang, double rate);

// "description (0xXXXXXXXX)", or the code alone when there is no description.
std::string speech_platform_error_text(const platform::SpeechPlatformError& error);
// SynthesisFailed with that text.
SpeakError speech_platform_error(platform::SpeechPlatformError error);

}  // namespace pelu::tts
