#include "core/redact.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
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

// ---------------------------------------------------------------------------
// Readings of a text: the key is looked for in the text as it stands and with
// up to kEscapeDepth levels of escapes read ("%2573" is "%73" after one level
// and "s" after two), and in each of these without the characters that may
// stand inside a quoted key unseen. Every reading is a chain of stages that
// pass bytes on, each byte with the stretch of the text it came from; a stage
// holds at most a few bytes, so the search keeps no copy of the text and
// costs time linear in it.

// The levels of escapes the search reads.
constexpr int kEscapeDepth = 4;

// A byte of a reading, and the stretch of the text it stands for.
struct Item {
  char byte;
  std::size_t start, end;
};

// Where a stage sends what it reads.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void put(const Item& item) = 0;
  virtual void finish() = 0;
};

// What stands inside a quoted key without being part of it: white space,
// controls, format characters, combining marks and every other character
// that is ignorable by default (drawn as nothing).
bool hides_in_a_key(char32_t code) {
  if (text::is_white_space(code) || u_isUWhiteSpace(UChar32(code)) ||
      u_hasBinaryProperty(UChar32(code), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
    return true;
  }
  const auto type = u_charType(UChar32(code));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// hides_in_a_key for each ASCII byte, read once.
const std::array<bool, 128>& ascii_hidden() {
  static const std::array<bool, 128> table = [] {
    std::array<bool, 128> hidden{};
    for (char32_t c = 0; c < 128; ++c) hidden[c] = hides_in_a_key(c);
    return hidden;
  }();
  return table;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The named character references that may stand for a character of a key
// or for one that hides in it.
constexpr std::pair<std::string_view, char32_t> kNamedCharacters[] = {
    {"amp", '&'},     {"lt", '<'},       {"gt", '>'},         {"quot", '"'},     {"apos", '\''},
    {"plus", '+'},    {"sol", '/'},      {"bsol", '\\'},      {"percnt", '%'},   {"num", '#'},
    {"excl", '!'},    {"dollar", '$'},   {"lowbar", '_'},     {"period", '.'},   {"colon", ':'},
    {"semi", ';'},    {"equals", '='},   {"quest", '?'},      {"commat", '@'},   {"Hat", '^'},
    {"grave", '`'},   {"lpar", '('},     {"rpar", ')'},       {"lsqb", '['},     {"rsqb", ']'},
    {"lcub", '{'},    {"rcub", '}'},     {"verbar", '|'},     {"ast", '*'},      {"comma", ','},
    {"minus", 0x2212}, {"Tab", '\t'},    {"NewLine", '\n'},   {"nbsp", 0xA0},    {"shy", 0xAD},
    {"ensp", 0x2002}, {"emsp", 0x2003},  {"thinsp", 0x2009},  {"zwnj", 0x200C},  {"zwj", 0x200D},
    {"lrm", 0x200E},  {"rlm", 0x200F},   {"NoBreak", 0x2060}, {"af", 0x2061},    {"it", 0x2062},
    {"ic", 0x2063},   {"InvisibleTimes", 0x2062}, {"InvisibleComma", 0x2063}, {"ZeroWidthSpace", 0x200B},
};

// The longest escape a stage reads: "&InvisibleComma;", "\uD83D\uDE00".
constexpr std::size_t kLongestEscape = 16;

// Reads the escape at the start of `chars` (the next bytes of a reading).
// Done: `used` bytes stand for `bytes`. None: no escape starts here. More:
// the bytes that follow decide, and `complete` says none follow.
enum class Escape { Done, None, More };

class EscapeReader {
 public:
  EscapeReader(std::string_view chars, bool complete) : chars_(chars), complete_(complete) {}

  Escape read(std::size_t& used, std::string& bytes) {
    const bool found = read_any(bytes);
    if (short_ && !complete_) return Escape::More;
    if (!found) return Escape::None;
    used = at_;
    return Escape::Done;
  }

 private:
  bool read_any(std::string& bytes) {
    const char first = next();
    if (first == '%') {
      const auto byte = hex_digits(2, 2);
      if (!byte) return false;
      bytes += static_cast<char>(*byte);
      return true;
    }
    if (first == '\\') return read_backslash(bytes);
    if (first == '&') return read_reference(bytes);
    return false;
  }

  bool read_backslash(std::string& bytes) {
    const char kind = next();
    constexpr std::string_view kSimple = "\\\"/nrtfb";
    constexpr std::string_view kMeaning = "\\\"/\n\r\t\f\b";
    if (kind == 0) return false;
    if (const std::size_t simple = kSimple.find(kind); simple != std::string_view::npos) {
      bytes += kMeaning[simple];
      return true;
    }
    if (kind != 'u') return false;
    const auto unit = hex_digits(4, 4);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    if (*unit < 0xD800 || *unit > 0xDBFF) {
      append_utf8(bytes, *unit);
      return true;
    }
    if (next() != '\\' || next() != 'u') return false;
    const auto low = hex_digits(4, 4);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
    append_utf8(bytes, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
    return true;
  }

  // "&#115;", "&#x73;" (the semicolon may be left out) or "&name;".
  bool read_reference(std::string& bytes) {
    if (peek() == '#') {
      ++at_;
      const char kind = peek();
      const bool hex = kind == 'x' || kind == 'X';
      if (hex) ++at_;
      const auto code = hex ? hex_digits(1, 6) : decimal_digits(1, 7);
      if (!code || *code == 0 || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return false;
      if (peek() == ';') ++at_;
      append_utf8(bytes, *code);
      return true;
    }
    const std::size_t start = at_;
    while (at_ - start < kLongestEscape - 2 && is_alnum(peek())) ++at_;
    const std::string_view name = chars_.substr(start, std::min(at_, chars_.size()) - start);
    if (name.empty() || next() != ';') return false;
    for (const auto& [known, code] : kNamedCharacters) {
      if (known == name) {
        append_utf8(bytes, code);
        return true;
      }
    }
    return false;
  }

  static bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

  // The byte at the cursor, or 0 past the end (marked as short).
  char peek() {
    if (at_ < chars_.size()) return chars_[at_];
    short_ = true;
    return 0;
  }
  char next() {
    const char c = peek();
    ++at_;
    return c;
  }

  std::optional<unsigned> digits(std::size_t least, std::size_t most, unsigned base) {
    unsigned value = 0;
    std::size_t count = 0;
    while (count < most) {
      const auto digit = hex_value(peek());
      if (!digit || *digit >= base) break;
      value = value * base + *digit;
      ++at_;
      ++count;
    }
    if (count < least) return std::nullopt;
    return value;
  }
  std::optional<unsigned> hex_digits(std::size_t least, std::size_t most) { return digits(least, most, 16); }
  std::optional<unsigned> decimal_digits(std::size_t least, std::size_t most) { return digits(least, most, 10); }

  std::string_view chars_;
  bool complete_;
  std::size_t at_ = 0;
  bool short_ = false;  // the reading looked past the bytes it has
};

// A stage that reads one level of escapes: "%XX" for its byte, "\uXXXX" (a
// pair of them for a character beyond the first plane) and the character
// references of HTML for their characters in UTF-8, and the JSON escapes of
// one character ("\\", "\n" ...) for it.
class Unescape : public Sink {
 public:
  explicit Unescape(Sink& out) : out_(out) {}

  void put(const Item& item) override {
    if (count_ == 0 && !starts_escape(item.byte)) {
      out_.put(item);  // most bytes: nothing to read
      return;
    }
    held_[count_++] = item;
    drain(false);
  }
  void finish() override {
    drain(true);
    out_.finish();
  }

 private:
  static bool starts_escape(char c) { return c == '%' || c == '\\' || c == '&'; }

  void drain(bool complete) {
    while (count_ > 0) {
      char chars[kLongestEscape];
      for (std::size_t i = 0; i < count_; ++i) chars[i] = held_[i].byte;
      std::size_t used = 0;
      decoded_.clear();
      const Escape escape =
          EscapeReader({chars, count_}, complete || count_ == kLongestEscape).read(used, decoded_);
      if (escape == Escape::More) return;
      if (escape == Escape::None) used = 1;
      if (escape == Escape::Done) {
        for (char byte : decoded_) out_.put({byte, held_[0].start, held_[used - 1].end});
      } else {
        out_.put(held_[0]);
      }
      std::copy(held_.begin() + used, held_.begin() + count_, held_.begin());
      count_ -= used;
    }
  }

  Sink& out_;
  std::array<Item, kLongestEscape> held_{};
  std::size_t count_ = 0;
  std::string decoded_;
};

// A stage that leaves out the characters that hide in a key (hides_in_a_key)
// and passes on the others; bytes that are no UTF-8 pass as they are.
class LeaveOutHidden : public Sink {
 public:
  explicit LeaveOutHidden(Sink& out) : out_(out) {}

  void put(const Item& item) override {
    const auto byte = static_cast<unsigned char>(item.byte);
    if (count_ > 0 && (byte & 0xC0) != 0x80) pass_held();
    if (count_ == 0) {
      if (byte < 0x80) {
        if (!hidden_[byte]) out_.put(item);
        return;
      }
      needed_ = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 && byte < 0xE0 ? 2 : 0;
      if (needed_ == 0 || byte > 0xF4) {
        out_.put(item);
        return;
      }
    }
    held_[count_++] = item;
    if (count_ < needed_) return;
    std::string_view bytes(chars_of_held(), count_);
    std::size_t at = 0;
    const char32_t code = text::next_code_point(bytes, at);
    if (at == count_ && code != 0xFFFD && hides_in_a_key(code)) {
      count_ = 0;
      return;
    }
    pass_held();
  }
  void finish() override {
    pass_held();
    out_.finish();
  }

 private:
  const char* chars_of_held() {
    for (std::size_t i = 0; i < count_; ++i) chars_[i] = held_[i].byte;
    return chars_;
  }
  void pass_held() {
    for (std::size_t i = 0; i < count_; ++i) out_.put(held_[i]);
    count_ = 0;
  }

  Sink& out_;
  const std::array<bool, 128>& hidden_ = ascii_hidden();
  std::array<Item, 4> held_{};
  char chars_[4] = {};
  std::size_t count_ = 0, needed_ = 0;
};

// The end of a reading: each stretch of the text that reads as one of the
// patterns.
class Finder : public Sink {
 public:
  Finder(const std::vector<std::string>& patterns, std::vector<Range>& ranges) : ranges_(ranges) {
    for (const std::string& pattern : patterns) {
      matchers_.emplace_back(pattern);
      longest_ = std::max(longest_, pattern.size());
    }
    origin_.resize(std::bit_ceil(longest_));
    mask_ = origin_.size() - 1;
  }

  void put(const Item& item) override {
    // Where each of the last `longest_` bytes (at least) came from.
    origin_[fed_++ & mask_] = item.start;
    for (Matcher& matcher : matchers_) {
      if (matcher.feed(item.byte)) ranges_.push_back({origin_[(fed_ - matcher.size()) & mask_], item.end});
    }
  }
  void finish() override {}

 private:
  std::vector<Matcher> matchers_;
  std::vector<Range>& ranges_;
  std::size_t longest_ = 1;
  std::vector<std::size_t> origin_;
  std::size_t mask_ = 0;
  std::size_t fed_ = 0;
};

// Collects the bytes of a reading.
class Collect : public Sink {
 public:
  void put(const Item& item) override { bytes += item.byte; }
  void finish() override {}
  std::string bytes;
};

// One level of the readings: what it gets goes, without the characters that
// hide in a key, to its own end, and, with one more level of escapes read,
// to the next level.
class Level : public Sink {
 public:
  Level(Sink& end, Sink* deeper) : leave_out_(end) {
    if (deeper) unescape_.emplace(*deeper);
  }
  void put(const Item& item) override {
    leave_out_.put(item);
    if (unescape_) unescape_->put(item);
  }
  void finish() override {
    leave_out_.finish();
    if (unescape_) unescape_->finish();
  }

 private:
  LeaveOutHidden leave_out_;
  std::optional<Unescape> unescape_;
};

// Feeds `text` through the levels 0 to kEscapeDepth, level d ending in `ends[d]`.
void read_levels(std::string_view text, const std::array<Sink*, kEscapeDepth + 1>& ends) {
  std::vector<std::unique_ptr<Level>> levels(kEscapeDepth + 1);
  for (int d = kEscapeDepth; d >= 0; --d) {
    levels[d] = std::make_unique<Level>(*ends[d], d < kEscapeDepth ? levels[d + 1].get() : nullptr);
  }
  for (std::size_t i = 0; i < text.size(); ++i) levels[0]->put({text[i], i, i + 1});
  levels[0]->finish();
}

// What the search looks for: the key as given, and each of its readings that
// is as long as a secret (a key made of escapes may read shorter).
std::vector<std::string> key_patterns(std::string_view key) {
  std::array<Collect, kEscapeDepth + 1> readings;
  std::array<Sink*, kEscapeDepth + 1> ends{};
  for (int d = 0; d <= kEscapeDepth; ++d) ends[d] = &readings[d];
  read_levels(key, ends);
  std::vector<std::string> patterns{std::string(key)};
  for (Collect& reading : readings) {
    if (reading.bytes.size() >= kMinSecretLength &&
        std::find(patterns.begin(), patterns.end(), reading.bytes) == patterns.end()) {
      patterns.push_back(std::move(reading.bytes));
    }
  }
  return patterns;
}

// Every stretch of `text` that reads, at any level, as one of `patterns`.
void add_read_hits(std::string_view text, const std::vector<std::string>& patterns, std::vector<Range>& ranges) {
  std::vector<std::unique_ptr<Finder>> finders;
  std::array<Sink*, kEscapeDepth + 1> ends{};
  for (int d = 0; d <= kEscapeDepth; ++d) {
    finders.push_back(std::make_unique<Finder>(patterns, ranges));
    ends[d] = finders.back().get();
  }
  read_levels(text, ends);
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
  // The key escaped or split, as the search reads the key itself, and its
  // own bytes escaped, when it holds what reads as an escape.
  add_read_hits(text, key_patterns(secret), ranges);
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
