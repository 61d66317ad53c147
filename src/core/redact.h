// Texts from outside made safe to show and to write: `user_facing_error` for
// the short message a user sees of a failed request, `redact_secrets` for
// diagnostic lines and logged arguments, `remove_secret` for the key a request
// used, and the tests they rest on. Used by the AI clients, the hosted-proxy
// client, the AI commands and the second start's argument line.
//
// Every function here is pure (any thread) and costs time linear in what it
// reads, whatever the text holds; `user_facing_error`, whose result is short,
// reads only the first kErrorReadLimit bytes of its message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelu::redact {

// The domain under which the hosted backend's project addresses lie; a word
// or message containing it counts as sensitive.
inline constexpr std::string_view kHostedBackendDomain = "supabase.co";

// What stands in for every removed word, key or run.
inline constexpr std::string_view kRedacted = "[redacted]";

// The five fixed user messages.
inline constexpr std::string_view kSessionExpiredMessage = "Session expired. Please sign in again.";
inline constexpr std::string_view kRateLimitMessage = "Rate limit reached. Please try again in a moment.";
inline constexpr std::string_view kNetworkErrorMessage =
    "Network error. Check your connection and try again.";
inline constexpr std::string_view kServiceUnavailableMessage =
    "The service is temporarily unavailable. Please try again shortly.";
inline constexpr std::string_view kGenericErrorMessage = "Something went wrong.";

// The most bytes of a message `user_facing_error` reads: the words that
// decide the message stand at its start, and no more than 160 bytes are shown.
inline constexpr std::size_t kErrorReadLimit = 64 * 1024;

// A short message for the user from a technical message and an optional HTTP
// status: one of the five messages above, or the harmless message itself,
// trimmed and cut to at most 160 bytes on a character boundary. The request's
// address (its URL words, and their host and port where the text repeats them)
// and durations ("after 4290 ms") take no part in choosing the message. Only
// the first kErrorReadLimit bytes are read: a message that holds nothing but
// white space that far gives "Something went wrong.".
std::string user_facing_error(std::string_view message, std::optional<std::uint16_t> status);

// The text split at Unicode white space, every sensitive word (URL, key,
// token) replaced by "[redacted]", the words joined by single blanks.
std::string redact_secrets(std::string_view text);

// True when the text holds a URL, an authorisation word, a key marker, a
// token-like "eyJ" or a long token run.
bool is_sensitive_text(std::string_view text);

// True when the text holds a run of 40 or more ASCII letters, digits, "-" or "_".
bool has_long_token(std::string_view text);

// The word itself, or "[redacted]" when it looks like a URL, key or token.
std::string_view redact_word(std::string_view word);

// True when the text holds one of the own-key shapes of the seven providers
// that are shorter than the 40-character rule: "sk-" or "AIza" at the start
// of a run of at least 20 or 30 more letters, digits, "-" or "_", or a run of
// exactly 32 ASCII letters and digits (alone, or as the id half of an
// "id.secret" key).
bool has_provider_key_shape(std::string_view text);

// The shortest key `remove_secret` removes: shorter texts cannot be a
// secret worth hiding (real keys have 30 characters and more), and removing
// them would cut the words of the error texts apart.
inline constexpr std::size_t kMinSecretLength = 12;

// The text with `secret` (the key a request used, without the blanks around
// it) replaced by "[redacted]" wherever it stands: alone or joined to other
// characters; with any of its bytes escaped, to up to four levels ("%73",
// "%2573", "\u0073", "\\u0073", "&#115;", "&#x73;", "&lowbar;" and the
// like; percent-encoded bytes read together as UTF-8); split by characters
// that show as nothing or join the one before (white space, controls, format
// characters, combining marks and the other default-ignorable characters,
// literal or escaped); and every base64 run that holds it (Basic credentials
// such as "user:KEY" or ":KEY", in either alphabet, with or without padding)
// replaced whole. The text is unchanged when the secret is shorter than
// kMinSecretLength.
std::string remove_secret(std::string_view text, std::string_view secret);

}  // namespace pelu::redact
