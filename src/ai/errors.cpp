#include "ai/errors.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ai/text_util.h"
#include "core/base64.h"
#include "core/text.h"

namespace pelu::ai {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  for (std::string_view needle : needles) {
    if (contains(haystack, needle)) return true;
  }
  return false;
}

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The part of a URL word between "://" and the path: host and port, without
// user information and brackets.
void add_address_words(std::string_view url_word, std::vector<std::string>& out) {
  std::string_view rest = url_word.substr(url_word.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#)"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  std::string_view port;
  if (size_t colon = rest.rfind(':');
      colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty()) out.push_back(ascii_lower(host));
  if (!port.empty()) out.push_back(std::string(port));
}

std::string_view strip_punctuation(std::string_view word) {
  constexpr std::string_view kPunctuation = "()[]<>,;:'\"";
  while (!word.empty() && kPunctuation.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
  while (!word.empty() && kPunctuation.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  return word;
}

bool all_digits(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A character of a base64 text in either alphabet, padding apart.
bool is_base64_char(char c) {
  return is_token_char(c) || c == '+' || c == '/';
}

// The digits of the base64 forms of `secret` that stand for its bytes alone,
// wherever it lies in the encoded bytes (after "user:" or ":" in Basic
// credentials, say): one run for each place of its first byte in a group of
// three, without the digits that share bits with the bytes around it, in the
// standard and the URL alphabet.
std::vector<std::string> base64_cores(std::string_view secret) {
  std::vector<std::string> cores;
  for (size_t offset = 0; offset < 3; ++offset) {
    std::vector<std::uint8_t> bytes(offset, 0);
    bytes.insert(bytes.end(), secret.begin(), secret.end());
    const std::string digits = base64_encode(bytes);
    const size_t first = (8 * offset + 5) / 6;                // the first digit of its bits only
    const size_t last = 8 * (offset + secret.size()) / 6;     // one past the last
    if (last <= first) continue;
    std::string core = digits.substr(first, last - first);
    cores.push_back(core);
    std::replace(core.begin(), core.end(), '+', '-');
    std::replace(core.begin(), core.end(), '/', '_');
    if (core != cores.back()) cores.push_back(std::move(core));
  }
  return cores;
}

// The message as the keyword rules read it: without the request's address
// (its URL words, and its host and port where the transport's reason repeats
// them) and without durations ("after 4290 ms"). None of these is a status
// code, though their digits may read like one.
std::string classification_text(std::string_view message) {
  const std::vector<std::string_view> words = split_unicode_space(message);
  std::vector<std::string> address;
  for (std::string_view word : words) {
    if (contains(word, "://")) add_address_words(word, address);
  }
  std::string kept;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (contains(word, "://")) continue;
    const std::string core = ascii_lower(strip_punctuation(word));
    if (std::find(address.begin(), address.end(), core) != address.end()) continue;
    if (all_digits(core) && i + 1 < words.size()) {
      const std::string unit = ascii_lower(strip_punctuation(words[i + 1]));
      if (unit == "ms" || unit == "milliseconds" || unit == "seconds") continue;
    }
    if (!kept.empty()) kept += ' ';
    kept += word;
  }
  return kept;
}

}  // namespace

bool has_long_token(std::string_view text) {
  // Every byte of a non-ASCII character is at least 0x80, so walking bytes
  // resets the run exactly where walking characters would.
  size_t run = 0;
  for (char c : text) {
    run = is_token_char(c) ? run + 1 : 0;
    if (run >= 40) return true;
  }
  return false;
}

bool has_provider_key_shape(std::string_view text) {
  struct Prefix {
    std::string_view text;
    size_t min_rest;
  };
  constexpr std::array<Prefix, 2> kKeyPrefixes = {{{"sk-", 20}, {"AIza", 30}}};
  for (size_t start = 0; start < text.size(); ++start) {
    if (start > 0 && is_token_char(text[start - 1])) continue;  // only where a run begins
    for (const Prefix& prefix : kKeyPrefixes) {
      if (!text.substr(start).starts_with(prefix.text)) continue;
      size_t end = start + prefix.text.size();
      while (end < text.size() && is_token_char(text[end])) ++end;
      if (end - start - prefix.text.size() >= prefix.min_rest) return true;
    }
  }
  size_t run = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool alnum = i < text.size() && is_token_char(text[i]) && text[i] != '-' && text[i] != '_';
    if (alnum) {
      ++run;
      continue;
    }
    if (run == 32) return true;
    run = 0;
  }
  return false;
}

std::string remove_secret(std::string_view text, std::string_view secret) {
  std::string result(text);
  secret = text::trim(secret);  // a provider may quote the key without the blanks it was sent with
  if (secret.size() < kMinSecretLength) return result;
  // Its encoded forms first: the plain key inside one is not its encoding.
  for (const std::string& core : base64_cores(secret)) {
    for (size_t at = result.find(core); at != std::string::npos; at = result.find(core, at + 1)) {
      size_t start = at;
      while (start > 0 && is_base64_char(result[start - 1])) --start;
      size_t end = at + core.size();
      while (end < result.size() && is_base64_char(result[end])) ++end;
      while (end < result.size() && result[end] == '=') ++end;
      result.replace(start, end - start, kRedacted);
      at = start + kRedacted.size() - 1;
    }
  }
  for (size_t at = result.find(secret); at != std::string::npos; at = result.find(secret, at + 1)) {
    result.replace(at, secret.size(), kRedacted);
    at += kRedacted.size() - 1;
  }
  return result;
}

bool is_sensitive_text(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  const std::array<std::string_view, 10> markers = {
      "http://", "https://", "://", kHostedBackendDomain, "/functions/v1/", "bearer", "authorization",
      "apikey",  "api_key",  "eyj"};
  if (contains_any(lowered, markers)) return true;
  return has_long_token(text);
}

std::string_view redact_word(std::string_view word) {
  const std::string lowered = ascii_lower(word);
  if (contains(lowered, "://") || contains(lowered, kHostedBackendDomain) || lowered.starts_with("http") ||
      contains(lowered, "bearer") || contains(lowered, "eyj") || contains(lowered, "apikey") ||
      contains(lowered, "api_key") || has_long_token(word) || has_provider_key_shape(word)) {
    return kRedacted;
  }
  return word;
}

std::string redact_secrets(std::string_view text) {
  std::string result;
  for (std::string_view word : split_unicode_space(text)) {
    if (!result.empty()) result += ' ';
    result += redact_word(word);
  }
  return result;
}

std::string user_facing_error(std::string_view message, std::optional<std::uint16_t> status) {
  if (status) {
    if (*status == 401 || *status == 403) return std::string(kSessionExpiredMessage);
    if (*status == 429) return std::string(kRateLimitMessage);
    if (*status >= 500) return std::string(kServiceUnavailableMessage);
  }
  const std::string lowered = ascii_lower(classification_text(message));
  const std::array<std::string_view, 2> rate_words = {"rate limit", "429"};
  const std::array<std::string_view, 6> session_words = {"unauthorized",  "forbidden", "jwt",
                                                         "invalid token", "401",       "403"};
  const std::array<std::string_view, 9> network_words = {"network",
                                                         "timeout",
                                                         "timed out",
                                                         "connection",
                                                         "dns",
                                                         "offline",
                                                         "sending request",
                                                         "error trying to connect",
                                                         "failed to fetch"};
  const std::array<std::string_view, 4> server_words = {"internal server", "service unavailable",
                                                        "bad gateway", "proxy json error"};
  if (contains_any(lowered, rate_words)) return std::string(kRateLimitMessage);
  if (contains_any(lowered, session_words)) return std::string(kSessionExpiredMessage);
  if (contains_any(lowered, network_words)) return std::string(kNetworkErrorMessage);
  if (contains_any(lowered, server_words)) return std::string(kServiceUnavailableMessage);
  if (is_sensitive_text(message)) return std::string(kGenericErrorMessage);

  const std::string_view trimmed = text::trim(message);
  if (trimmed.empty()) return std::string(kGenericErrorMessage);
  constexpr size_t kMaxBytes = 160;
  if (trimmed.size() <= kMaxBytes) return std::string(trimmed);
  size_t cut = kMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
  return std::string(trimmed.substr(0, cut));
}

}  // namespace pelu::ai
