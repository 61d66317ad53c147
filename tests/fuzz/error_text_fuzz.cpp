// Fuzz target: the scans of an outside error text. The first line is the key
// a request used, the rest the text. The user's message is one of the five
// or a short piece of the text; the redaction leaves no sensitive word and
// is its own fixed point; the key leaves the text as written, percent-encoded
// and as JSON escapes (byte by byte, once and twice), as HTML character
// references and with a left-to-right mark after each character, wherever it
// is put in (the escaped forms after a blank).
#include "core/redact.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "support/escaped_text.h"

using namespace pelu;

namespace {

void check_message(std::string_view text) {
  for (const std::optional<std::uint16_t> status :
       {std::optional<std::uint16_t>(), std::optional<std::uint16_t>(400)}) {
    const std::string message = redact::user_facing_error(text, status);
    const bool fixed = message == redact::kSessionExpiredMessage || message == redact::kRateLimitMessage ||
                       message == redact::kNetworkErrorMessage ||
                       message == redact::kServiceUnavailableMessage ||
                       message == redact::kGenericErrorMessage;
    if (fixed) continue;
    fuzz::check(message.size() <= 160, "the message is over 160 bytes", message);
    fuzz::check(text.find(message) != std::string_view::npos, "the message is no piece of the text", message);
    fuzz::check(!redact::is_sensitive_text(message), "the message is sensitive", message);
  }
}

void check_redaction(std::string_view text) {
  const std::string redacted = redact::redact_secrets(text);
  fuzz::check(redact::redact_secrets(redacted) == redacted, "the redaction is no fixed point", redacted);
  text::Words words(redacted);
  while (auto word = words.next()) {
    fuzz::check(*word == redact::kRedacted || redact::redact_word(*word) == *word, "a sensitive word is left",
                *word);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [key_line, text] = fuzz::first_line(fuzz::as_text(data, size));
  check_message(text);
  check_redaction(text);

  const std::string_view key = text::trim(key_line);
  // Keys are printable ASCII; one that holds the replacement's brackets could
  // be made of replacements.
  if (key.size() < redact::kMinSecretLength) return 0;
  for (char c : key) {
    if (c < 0x21 || c > 0x7E || c == '[' || c == ']') return 0;
  }
  const std::string_view before = text.substr(0, text.size() / 2), after = text.substr(text.size() / 2);
  std::string marked;  // a left-to-right mark after each character
  for (char c : key) marked += std::string(1, c) + "\u200E";
  for (const std::string& form :
       {std::string(key), testing::every_byte(key, "%%%02X"), testing::every_byte(key, "\\u%04x"),
        testing::every_byte(key, "%%25%02X"), testing::every_byte(key, "\\\\u%04x"),
        testing::every_byte(key, "&#%d;"), marked}) {
    // A backslash before a form of JSON escapes, as written or read from
    // escapes of its own ("\u005c"), would pair with the form's first
    // backslash and change what it says: such a form comes after a blank.
    const std::string glue = form.starts_with('\\') ? " " : "";
    const std::string removed =
        redact::remove_secret(std::string(before) + glue + form + std::string(after), key_line);
    fuzz::check(removed.find(key) == std::string::npos, "the key is left", removed);
    fuzz::check(removed.find(form) == std::string::npos, "the key's form is left", removed);
  }
  return 0;
}
