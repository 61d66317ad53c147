#include "core/redact.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "core/base64.h"
#include "core/text.h"

namespace pelu::redact {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  for (std::string_view needle : needles) {
    if (contains(haystack, needle)) return true;
  }
  return false;
}

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A character of a base64 text in either alphabet, padding apart.
bool is_base64_char(char c) {
  return is_token_char(c) || c == '+' || c == '/';
}

std::optional<unsigned> hex_value(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return std::nullopt;
}

// The value of the `digits` hex digits at `at`, when they are all there.
std::optional<unsigned> hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const auto digit = hex_value(text[at + i]);
    if (!digit) return std::nullopt;
    value = value * 16 + *digit;
  }
  return value;
}

// ---------------------------------------------------------------------------
// Search: a pattern found in one pass over the text (Knuth-Morris-Pratt), so
// that no text, however it repeats the pattern's start, costs more than its
// length. Matches do not overlap: after one the search starts afresh.

class Matcher {
 public:
  explicit Matcher(std::string_view pattern) : pattern_(pattern), border_(pattern.size(), 0) {
    for (std::size_t i = 1, k = 0; i < pattern_.size(); ++i) {
      while (k > 0 && pattern_[i] != pattern_[k]) k = border_[k - 1];
      if (pattern_[i] == pattern_[k]) ++k;
      border_[i] = k;
    }
  }

  std::size_t size() const { return pattern_.size(); }

  // Takes the next byte of the text; true when the pattern ends with it.
  bool feed(char c) {
    while (matched_ > 0 && pattern_[matched_] != c) matched_ = border_[matched_ - 1];
    if (pattern_[matched_] == c) ++matched_;
    if (matched_ < pattern_.size()) return false;
    matched_ = 0;
    return true;
  }

  void restart() { matched_ = 0; }

 private:
  std::string pattern_;
  std::vector<std::size_t> border_;  // the longest proper border of each prefix
  std::size_t matched_ = 0;
};

// A byte range of the text to be replaced.
struct Range {
  std::size_t start, end;
};

// Every stretch of `text` equal to `pattern`.
void add_plain_hits(std::string_view text, std::string_view pattern, std::vector<Range>& ranges) {
  Matcher matcher(pattern);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (matcher.feed(text[i])) ranges.push_back({i + 1 - pattern.size(), i + 1});
  }
}

// Every base64 run (with its padding) that holds `core`, once each.
void add_base64_runs(std::string_view text, std::string_view core, std::vector<Range>& ranges) {
  Matcher matcher(core);
  std::size_t floor = 0;  // the end of the run found last
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!matcher.feed(text[i])) continue;
    std::size_t start = i + 1 - core.size();
    while (start > floor && is_base64_char(text[start - 1])) --start;
    std::size_t end = i + 1;
    while (end < text.size() && is_base64_char(text[end])) ++end;
    while (end < text.size() && text[end] == '=') ++end;
    ranges.push_back({start, end});
    floor = end;
    i = end - 1;
    matcher.restart();
  }
}

// The digits of the base64 forms of `secret` that stand for its bytes alone,
// wherever it lies in the encoded bytes (after "user:" or ":" in Basic
// credentials, say): one run for each place of its first byte in a group of
// three, without the digits that share bits with the bytes around it, in the
// standard and the URL alphabet.
std::vector<std::string> base64_cores(std::string_view secret) {
  std::vector<std::string> cores;
  for (std::size_t offset = 0; offset < 3; ++offset) {
    std::vector<std::uint8_t> bytes(offset, 0);
    bytes.insert(bytes.end(), secret.begin(), secret.end());
    const std::string digits = base64_encode(bytes);
    const std::size_t first = (8 * offset + 5) / 6;             // the first digit of its bits only
    const std::size_t last = 8 * (offset + secret.size()) / 6;  // one past the last
    if (last <= first) continue;
    std::string core = digits.substr(first, last - first);
    cores.push_back(core);
    std::replace(core.begin(), core.end(), '+', '-');
    std::replace(core.begin(), core.end(), '/', '_');
    if (core != cores.back()) cores.push_back(std::move(core));
  }
  return cores;
}

// Characters that may stand inside a quoted key without being part of it:
// white space and the zero-width ones.
bool splits_a_key(char32_t code) {
  return text::is_white_space(code) || code == 0x00AD || (code >= 0x200B && code <= 0x200D) ||
         code == 0x2060 || code == 0xFEFF;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The key search's reading of the character or escape at `at`: appends the
// bytes it stands for to `out` (none for a character that splits a key) and
// moves `at` past it. A "%XX" stands for its byte, a "\uXXXX" for its
// character, "\n", "\r", "\t" and "\f" split a key as the characters do.
void read_unit(std::string_view text, std::size_t& at, std::string& out) {
  const std::size_t start = at;
  if (text[at] == '%') {
    if (const auto byte = hex_at(text, at + 1, 2)) {
      at += 3;
      if (!(*byte < 0x80 && splits_a_key(*byte))) out += static_cast<char>(*byte);
      return;
    }
  } else if (text[at] == '\\' && at + 1 < text.size()) {
    const char kind = text[at + 1];
    if (kind == 'u') {
      if (const auto code = hex_at(text, at + 2, 4)) {
        at += 6;
        if (!splits_a_key(*code)) append_utf8(out, *code);
        return;
      }
    } else if (kind == 'n' || kind == 'r' || kind == 't' || kind == 'f') {
      at += 2;
      return;
    }
  }
  if (!splits_a_key(text::next_code_point(text, at))) out.append(text.substr(start, at - start));
}

// The key as the search reads it.
std::string read_key(std::string_view key) {
  std::string bytes;
  for (std::size_t at = 0; at < key.size();) read_unit(key, at, bytes);
  return bytes;
}

// Every stretch of `text` that reads as `key` (read_unit): one pass that
// remembers where each of the last key-length bytes came from.
void add_read_hits(std::string_view text, std::string_view key, std::vector<Range>& ranges) {
  Matcher matcher(key);
  std::vector<std::size_t> origin(key.size());
  std::size_t fed = 0;
  std::string bytes;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    bytes.clear();
    read_unit(text, at, bytes);
    for (char byte : bytes) {
      origin[fed++ % key.size()] = start;
      if (matcher.feed(byte)) ranges.push_back({origin[fed % key.size()], at});
    }
  }
}

// The text with each range, or each group of overlapping ranges, replaced by
// "[redacted]".
std::string replace_ranges(std::string_view text, std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < ranges.size();) {
    const std::size_t start = ranges[i].start;
    std::size_t end = ranges[i].end;
    for (++i; i < ranges.size() && ranges[i].start < end; ++i) end = std::max(end, ranges[i].end);
    result.append(text.substr(copied, start - copied));
    result += kRedacted;
    copied = end;
  }
  result.append(text.substr(copied));
  return result;
}

// ---------------------------------------------------------------------------
// Classification.

// The part of a URL word between "://" and the path: host and port, without
// user information and brackets.
void add_address_words(std::string_view url_word, std::unordered_set<std::string>& out) {
  std::string_view rest = url_word.substr(url_word.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#)"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  std::string_view port;
  if (std::size_t colon = rest.rfind(':');
      colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty()) out.insert(text::ascii_lower(host));
  if (!port.empty()) out.insert(std::string(port));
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

// The message as the keyword rules read it: without the request's address
// (its URL words, and its host and port where the transport's reason repeats
// them) and without durations ("after 4290 ms"). None of these is a status
// code, though their digits may read like one.
std::string classification_text(std::string_view message) {
  std::vector<std::string_view> words;
  std::unordered_set<std::string> address;
  text::Words reader(message);
  while (auto word = reader.next()) {
    if (contains(*word, "://")) add_address_words(*word, address);
    words.push_back(*word);
  }
  std::string kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (contains(word, "://")) continue;
    const std::string core = text::ascii_lower(strip_punctuation(word));
    if (address.contains(core)) continue;
    if (all_digits(core) && i + 1 < words.size()) {
      const std::string unit = text::ascii_lower(strip_punctuation(words[i + 1]));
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
  std::size_t run = 0;
  for (char c : text) {
    run = is_token_char(c) ? run + 1 : 0;
    if (run >= 40) return true;
  }
  return false;
}

bool has_provider_key_shape(std::string_view text) {
  struct Prefix {
    std::string_view text;
    std::size_t min_rest;
  };
  constexpr std::array<Prefix, 2> kKeyPrefixes = {{{"sk-", 20}, {"AIza", 30}}};
  // Each run of token characters is read once, from where it begins.
  for (std::size_t start = 0; start < text.size();) {
    if (!is_token_char(text[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < text.size() && is_token_char(text[end])) ++end;
    const std::string_view run = text.substr(start, end - start);
    for (const Prefix& prefix : kKeyPrefixes) {
      if (run.starts_with(prefix.text) && run.size() - prefix.text.size() >= prefix.min_rest) return true;
    }
    start = end;
  }
  std::size_t run = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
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
  secret = text::trim(secret);  // a provider may quote the key without the blanks it was sent with
  if (secret.size() < kMinSecretLength) return std::string(text);
  std::vector<Range> ranges;
  // The encoded forms are replaced whole: the plain key inside one is not its encoding.
  for (const std::string& core : base64_cores(secret)) add_base64_runs(text, core, ranges);
  add_plain_hits(text, secret, ranges);
  // The key escaped or split, as the search reads the key itself; and its
  // own bytes escaped, when it holds what reads as an escape. A key that
  // reads shorter than a secret (one made of escapes) is not read so.
  const std::string read = read_key(secret);
  if (read.size() >= kMinSecretLength) add_read_hits(text, read, ranges);
  if (read != secret) add_read_hits(text, secret, ranges);
  return replace_ranges(text, std::move(ranges));
}

bool is_sensitive_text(std::string_view text) {
  const std::string lowered = text::ascii_lower(text);
  const std::array<std::string_view, 10> markers = {
      "http://", "https://", "://", kHostedBackendDomain, "/functions/v1/", "bearer", "authorization",
      "apikey",  "api_key",  "eyj"};
  if (contains_any(lowered, markers)) return true;
  return has_long_token(text);
}

std::string_view redact_word(std::string_view word) {
  const std::string lowered = text::ascii_lower(word);
  if (contains(lowered, "://") || contains(lowered, kHostedBackendDomain) || lowered.starts_with("http") ||
      contains(lowered, "bearer") || contains(lowered, "eyj") || contains(lowered, "apikey") ||
      contains(lowered, "api_key") || has_long_token(word) || has_provider_key_shape(word)) {
    return kRedacted;
  }
  return word;
}

std::string redact_secrets(std::string_view text) {
  std::string result;
  text::Words words(text);
  while (auto word = words.next()) {
    if (!result.empty()) result += ' ';
    result += redact_word(*word);
  }
  return result;
}

std::string user_facing_error(std::string_view message, std::optional<std::uint16_t> status) {
  if (status) {
    if (*status == 401 || *status == 403) return std::string(kSessionExpiredMessage);
    if (*status == 429) return std::string(kRateLimitMessage);
    if (*status >= 500) return std::string(kServiceUnavailableMessage);
  }
  message = text::take_bytes(message, kErrorReadLimit);
  const std::string lowered = text::ascii_lower(classification_text(message));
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
  constexpr std::size_t kMaxBytes = 160;
  return std::string(text::take_bytes(trimmed, kMaxBytes));
}

}  // namespace pelu::redact
