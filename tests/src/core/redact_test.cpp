#include "core/redact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/text.h"
#include "support/escaped_text.h"

namespace pelu::redact {
namespace {

const std::string kSession(kSessionExpiredMessage);
const std::string kRate(kRateLimitMessage);
const std::string kNetwork(kNetworkErrorMessage);
const std::string kUnavailable(kServiceUnavailableMessage);
const std::string kGeneric(kGenericErrorMessage);

TEST(UserFacingError, StatusAndKeywordTable) {
  struct Case {
    std::string message;
    std::optional<std::uint16_t> status;
    std::string expected;
  };
  const Case cases[] = {
      {"", std::nullopt, kGeneric},
      {"   ", 404, kGeneric},
      {"all fine words", 401, kSession},
      {"all fine words", 403, kSession},
      {"all fine words", 429, kRate},
      {"all fine words", 502, kUnavailable},
      {"", 503, kUnavailable},
      {"Not Found", 404, "Not Found"},
      {"  Not Found \n", 404, "Not Found"},
      {"request was Unauthorized", std::nullopt, kSession},
      {"code 14290 seen", std::nullopt, kRate},
      // Rate words win over session words, session over network words.
      {"rate limit after 401", std::nullopt, kRate},
      {"jwt expired while network was slow", std::nullopt, kSession},
      {"connection reset by peer", std::nullopt, kNetwork},
      {"Operation TIMED OUT", std::nullopt, kNetwork},
      {"error sending request for url (https://x.supabase.co/functions/v1/ai-proxy): refused", std::nullopt,
       kNetwork},
      {"Proxy JSON Error (200 OK): error decoding response body: syntax error", 200, kUnavailable},
      {"Bad Gateway from upstream", 400, kUnavailable},
      // Sensitive texts are never shown.
      {"see https://example.org/help", 400, kGeneric},
      {"Bearer abc", 400, kGeneric},
      {"header apikey missing", 400, kGeneric},
      {"token eyJhbGciOi", 400, kGeneric},
      {"project.supabase.co is down", std::nullopt, kGeneric},
      {"path /functions/v1/ was wrong", 400, kGeneric},
      {"Authorization header missing", 400, kGeneric},
      {std::string(40, 'a') + " run", 400, kGeneric},
      {std::string(39, 'a') + " run", 400, std::string(39, 'a') + " run"},
      {"Text must not be empty", 422, "Text must not be empty"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(user_facing_error(c.message, c.status), c.expected)
        << "message [" << c.message << "] status " << (c.status ? std::to_string(*c.status) : "none");
  }
}

// The request's address and the transport's durations hold digits that read
// like statuses; a failure to reach the server is a network error whatever
// host, port or path it was sent to.
TEST(UserFacingError, AddressDigitsAreNoStatus) {
  struct Case {
    std::string url;
    std::string host;
    std::string port;
  };
  const Case addresses[] = {
      {"http://127.0.0.1:40123/functions/v1/ai-proxy", "127.0.0.1", "40123"},
      {"http://127.0.0.1:44031/functions/v1/ai-proxy", "127.0.0.1", "44031"},
      {"http://127.0.0.1:34290/functions/v1/ai-proxy", "127.0.0.1", "34290"},
      {"https://p401.example.test/functions/v1/ai-proxy", "p401.example.test", "443"},
      {"https://b403-x429.localhost:8443/v1/chat", "b403-x429.localhost", "8443"},
      {"http://[::1]:14290/x", "::1", "14290"},
      {"https://host.test/v401/429/p403", "host.test", "443"},
      {"https://user@host429.test:4030/", "host429.test", "4030"},
  };
  for (const Case& a : addresses) {
    const std::string url_word = "error sending request for url (" + a.url + "): ";
    const std::string messages[] = {
        url_word + "Failed to connect to " + a.host + " port " + a.port +
            " after 0 ms: Couldn't connect to server",
        url_word + "Operation timed out after 4290 milliseconds with 0 bytes received",
        url_word + "Connection timed out after 1403 milliseconds",
        url_word + "Could not resolve host: " + a.host,
        url_word + "Recv failure: Connection reset by peer",
    };
    for (const std::string& message : messages) {
      EXPECT_EQ(user_facing_error(message, std::nullopt), kNetwork) << message;
    }
  }
  // Digits outside the address still count, substrings included.
  EXPECT_EQ(user_facing_error("error sending request for url (http://127.0.0.1:5000/x): upstream said 429",
                              std::nullopt),
            kRate);
  EXPECT_EQ(user_facing_error("reply 14010 from http://h.test:80/", std::nullopt), kSession);
}

TEST(UserFacingError, CutsLongMessagesOnACharacterBoundary) {
  // Blanks keep every run of token characters short.
  std::string plain;
  while (plain.size() < 200) plain += "word ";
  plain.resize(200);
  EXPECT_EQ(user_facing_error(plain, std::nullopt), plain.substr(0, 160));

  // 159 ASCII bytes (no long runs), then a two-byte character at 159..160.
  std::string ascii;
  while (ascii.size() < 159) ascii += "ab ";
  ascii.resize(159);
  ascii.back() = 'x';
  const std::string with_two_byte = ascii + "\xC3\xA9";
  ASSERT_EQ(with_two_byte.size(), 161u);
  EXPECT_EQ(user_facing_error(with_two_byte, std::nullopt), ascii);

  const std::string exactly = ascii + "y";
  EXPECT_EQ(user_facing_error(exactly, std::nullopt), exactly);
}

TEST(HasLongToken, CountsRunsOfTokenCharacters) {
  EXPECT_TRUE(has_long_token(std::string(40, 'Z')));
  EXPECT_FALSE(has_long_token(std::string(39, 'Z')));
  EXPECT_TRUE(has_long_token("x " + std::string(20, '-') + std::string(20, '_')));
  EXPECT_FALSE(has_long_token(std::string(20, 'a') + "." + std::string(20, 'a')));
  // A non-ASCII character breaks the run.
  EXPECT_FALSE(has_long_token(std::string(20, 'a') + "\xC3\xA9" + std::string(20, 'a')));
}

TEST(RedactSecrets, WordTable) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"Bearer abc123", "[redacted] abc123"},
      {"HTTP", "[redacted]"},
      {"Https", "[redacted]"},
      {"htt", "htt"},
      {"  first\n\tsecond  ", "first second"},
      {"", ""},
      {" \n\t ", ""},
      {"failed (https://host/x?key=secret) now", "failed [redacted] now"},
      {"see ftp://files", "see [redacted]"},
      {"abc.supabase.co down", "[redacted] down"},
      {"token=eyJhbGci", "[redacted]"},
      {"x-apikey: v", "[redacted] v"},
      {"my_api_key=1", "[redacted]"},
      {std::string(40, 'k') + " short", "[redacted] short"},
      {std::string(39, 'k'), std::string(39, 'k')},
      // No word test for these, unlike the message test.
      {"Authorization failed at /functions/v1/x", "Authorization failed at /functions/v1/x"},
      {"a\u00A0b\u3000c\u2028d", "a b c d"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.text), c.expected) << "text [" << c.text << "]";
}

// Every piece of the key of eight characters or more, split where a key
// shape has its separators.
std::vector<std::string> key_pieces(const std::string& key) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : key + ".") {
    if (c == '.' || c == '-' || c == '_') {
      if (piece.size() >= 8) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  return pieces;
}

// The seven providers' own-key shapes quoted in their error texts; the
// page's redactSecrets is tested with the same table.
TEST(RedactSecrets, EveryProvidersKeyShape) {
  struct Case {
    const char* provider;
    std::string key;
    std::string before, after;  // the error text around the key
  };
  const Case cases[] = {
      {"OpenAI",
       "sk-proj-JewM2MsfG7wzAbcg2CPoZwfFv6MIA1UmCkoBYARY_RKHmIRBtrGWo0A9YEHjW-tWtLTPEz0N2X5gU84x2iqjSvZeJzkA",
       "OpenAI API Error (401): Incorrect API key provided: ",
       ". You can find your API key in your account."},
      {"DeepSeek", "sk-de94a6800cd4d4901193011045eb7206",
       "DeepSeek API Error (401): Authentication Fails, key '", "' is invalid"},
      {"Gemini", "AIzaqFbimhVk2cPY-y3omnO34Ip_8vo40WaNhYT",
       "Gemini API Error (400): API key not valid (key=", "). Please pass a valid API key."},
      {"Groq", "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",
       "Groq API Error (401): Invalid API Key: ", ""},
      {"Mistral", "6Cl3PGPvklc8ODdOJ6UDStdg7touohmS", "Mistral API Error (401): Unauthorized key \"",
       "\", try again"},
      {"OpenRouter", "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",
       "OpenRouter API Error (401): No auth credentials found for ", ""},
      {"ZhipuAI", "968776776f913d408ac927213955ca4e.khx9jbcGzkAafGRz", "ZhipuAI API Error (401): token ",
       ",expired or invalid"},
  };
  for (const Case& c : cases) {
    const std::string redacted = redact_secrets(c.before + c.key + c.after);
    for (const std::string& piece : key_pieces(c.key)) {
      EXPECT_EQ(redacted.find(piece), std::string::npos) << c.provider << ": " << redacted;
    }
    EXPECT_NE(redacted.find("[redacted]"), std::string::npos) << c.provider;
  }
  // Near shapes that are no key stay, as texts of other kinds must.
  for (const std::string& text :
       {std::string("disk-encryption-configuration-failure"), std::string("sk-short"),
        "id " + std::string(31, 'a') + " or " + std::string(33, '7'), std::string("ok.AIzaShort")}) {
    EXPECT_EQ(redact_secrets(text), text);
  }
}

// The key a request used leaves the text wherever it stands; a short key (a
// slip of the user's) leaves the words of the text whole.
TEST(RemoveSecret, RemovesOnlyAKeyThatCanBeASecret) {
  const std::string openai =
      "sk-proj-JewM2MsfG7wzAbcg2CPoZwfFv6MIA1UmCkoBYARY_RKHmIRBtrGWo0A9YEHjW-tWtLTPEz0N2X5gU84x2iqjSvZeJzkA";
  const std::string deepseek = "sk-de94a6800cd4d4901193011045eb7206";
  const std::string gemini = "AIzaqFbimhVk2cPY-y3omnO34Ip_8vo40WaNhYT";
  const std::string groq = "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";
  const std::string mistral = "6Cl3PGPvklc8ODdOJ6UDStdg7touohmS";
  const std::string zhipu = "968776776f913d408ac927213955ca4e.khx9jbcGzkAafGRz";
  struct Case {
    std::string text, key, expected;
  };
  const Case cases[] = {
      {"Groq API Error (401): Invalid key", "k", "Groq API Error (401): Invalid key"},
      {"OpenAI API Error (500): Unknown OpenAI Error", "k", "OpenAI API Error (500): Unknown OpenAI Error"},
      {"Invalid API Key: abc123", "abc123", "Invalid API Key: abc123"},  // a short wrong key
      {"Incorrect API key provided: sk-wrong", "sk-wrong", "Incorrect API key provided: sk-wrong"},
      {"Invalid key my+own/Key~groq (was my+own/Key~groq)", "my+own/Key~groq",
       "Invalid key [redacted] (was [redacted])"},
      {"no key given", "", "no key given"},
      {"Incorrect API key provided: " + openai + ". See your account.", openai,
       "Incorrect API key provided: [redacted]. See your account."},
      {"key '" + deepseek + "' is invalid, key '" + deepseek + "'", deepseek,
       "key '[redacted]' is invalid, key '[redacted]'"},
      {"API key not valid (key=" + gemini + ")", gemini, "API key not valid (key=[redacted])"},
      {"Invalid API Key: " + groq, groq, "Invalid API Key: [redacted]"},
      {"Unauthorized key \"" + mistral + "\"", mistral, "Unauthorized key \"[redacted]\""},
      {"token " + zhipu + ",expired", zhipu, "token [redacted],expired"},
      // Joined to other characters it is the key all the same.
      {"id " + mistral + "x and x" + mistral, mistral, "id [redacted]x and x[redacted]"},
      {"Invalid API Key: " + groq + "_unknown", groq, "Invalid API Key: [redacted]_unknown"},
      {"nothing here", mistral, "nothing here"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remove_secret(c.text, c.key), c.expected) << c.text;
  }
}

std::string base64_of(std::string_view text) {
  return base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Whether a run of base64 digits (either alphabet) of `text`, decoded from
// any of its first four digits on, holds `secret`.
bool base64_runs_hold(std::string_view text, std::string_view secret) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  for (size_t start = 0; start < text.size(); ++start) {
    for (size_t skip = 0; skip < 4; ++skip) {
      std::string decoded;
      unsigned bits = 0, count = 0;
      for (size_t i = start + skip; i < text.size() && value(text[i]) >= 0; ++i) {
        bits = (bits << 6) | unsigned(value(text[i]));
        count += 6;
        if (count >= 8) {
          count -= 8;
          decoded += char((bits >> count) & 0xff);
        }
      }
      if (decoded.find(secret) != std::string::npos) return true;
    }
  }
  return false;
}

// The forms a reply may give the key in: sent with blanks and quoted without
// them, joined to words, and in Basic credentials after user names of every
// length modulo three, in both alphabets, with and without padding.
TEST(RemoveSecret, HidesTheKeyTrimmedJoinedAndInBasicCredentials) {
  const std::string key = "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";
  const std::string odd = "my+own/Key~groq?>";  // bytes whose encoding holds "+" and "/"
  struct Case {
    std::string text, key;
  };
  std::vector<Case> cases = {
      {"Invalid API Key: " + key, " " + key + " \t"}, {"Invalid API Key: '" + key + " '", key + " "},
      {"key " + key + "_unknown was refused", key},   {"x" + key + "x", key},
      {"the keys " + key + key + " differ", key},
  };
  for (const std::string& secret : {key, odd}) {
    for (const std::string user : {"", "u", "us", "use", "user", "apikey"}) {
      const std::string plain = base64_of(user + ":" + secret);
      std::string unpadded = plain.substr(0, plain.find('='));
      std::string url = plain;
      std::replace(url.begin(), url.end(), '+', '-');
      std::replace(url.begin(), url.end(), '/', '_');
      for (const std::string& form : {plain, unpadded, url}) {
        cases.push_back({"denied (Authorization: Basic " + form + ") for you", secret});
        cases.push_back({"credentials=" + form + ";", secret});
      }
    }
    // The key as the user name, and alone.
    cases.push_back({"Basic " + base64_of(secret + ":") + " refused", secret});
    cases.push_back({"token " + base64_of(secret), secret});
  }
  for (const Case& c : cases) {
    const std::string removed = remove_secret(c.text, c.key);
    const std::string trimmed(text::trim(c.key));
    EXPECT_EQ(removed.find(trimmed), std::string::npos) << c.text << " -> " << removed;
    EXPECT_NE(removed.find("[redacted]"), std::string::npos) << c.text;
    // No run of base64 digits left decodes to a text that holds the key.
    EXPECT_FALSE(base64_runs_hold(removed, trimmed)) << removed;
  }
  // Only the run of the credentials goes; the words around it stay.
  EXPECT_EQ(remove_secret("denied (Authorization: Basic " + base64_of("user:" + key) + ") for you", key),
            "denied (Authorization: Basic [redacted]) for you");
  EXPECT_EQ(remove_secret("credentials=" + base64_of(":" + odd) + "; retry", odd),
            "credentials=[redacted]; retry");
  // Encoded text that does not hold the key stays whole.
  const std::string other = "Basic " + base64_of("user:" + key.substr(0, key.size() - 8)) + " refused";
  EXPECT_EQ(remove_secret(other, key), other);
  const std::string unrelated = "Basic " + base64_of("user:another-secret-of-forty-two-characters") + " ok";
  EXPECT_EQ(remove_secret(unrelated, key), unrelated);
}

TEST(IsSensitiveText, DiffersFromTheWordTest) {
  EXPECT_TRUE(is_sensitive_text("the Authorization header"));
  EXPECT_TRUE(is_sensitive_text("at /functions/v1/ai-proxy"));
  EXPECT_FALSE(is_sensitive_text("HTTP error"));  // "http" alone is only a word test
  EXPECT_EQ(redact_word("HTTP"), "[redacted]");
  EXPECT_EQ(redact_word("plain"), "plain");
}

// The forms a key takes when a reply quotes it encoded or split: each is
// removed whole, the words around it stay.
TEST(RemoveSecret, HidesTheKeyEncodedAndSplit) {
  const std::string key = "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";
  const std::string odd = "my+own/Key~groq?>";
  using testing::every_byte;
  auto alternate = [](std::string_view text) {  // every second byte encoded
    std::string out;
    char piece[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::snprintf(piece, sizeof piece, "%%%02X", static_cast<unsigned char>(text[i]));
      out += i % 2 ? std::string(piece) : std::string(1, text[i]);
    }
    return out;
  };
  auto split = [](std::string_view text, std::string_view between, std::size_t every) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i > 0 && i % every == 0) out += between;
      out += text[i];
    }
    return out;
  };
  struct Case {
    const char* form;
    std::string secret, quoted;
  };
  const Case cases[] = {
      {"percent, upper hex", key, every_byte(key, "%%%02X")},
      {"percent, lower hex", key, every_byte(key, "%%%02x")},
      {"percent, some bytes", key, alternate(key)},
      {"percent, reserved bytes only", odd, "my%2Bown%2FKey~groq%3F%3E"},
      {"JSON escapes", key, every_byte(key, "\\u%04x")},
      {"JSON escapes, upper hex", odd, every_byte(odd, "\\u%04X")},
      {"a line feed", key, split(key, "\n", 20)},
      {"a blank", key, split(key, " ", 25)},
      {"line breaks and tabs", key, split(key, "\r\n\t", 9)},
      {"no-break and ideographic spaces", key, split(key, "\u00A0\u3000", 11)},
      {"zero-width space", key, split(key, "\u200B", 7)},
      {"zero-width joiner, word joiner, byte-order mark", odd, split(odd, "\u200D\u2060\uFEFF", 3)},
      {"soft hyphen", key, split(key, "\u00AD", 30)},
      {"escaped line feed", key, split(key, "\\n", 16)},
      {"escaped zero-width space", key, split(key, "\\u200b", 16)},
      {"percent-encoded blank", key, split(key, "%20", 16)},
      {"escapes and splits at once", key, split(every_byte(key, "%%%02x"), "\n", 12)},
      // Characters drawn as nothing or joined to the one before, between all characters.
      {"left-to-right marks", key, split(key, "\u200E", 1)},
      {"invisible separators", key, split(key, "\u2063", 1)},
      {"combining grapheme joiners", key, split(key, "\u034F", 1)},
      {"a combining low line", key, split(key, "\u0332", 1)},
      {"format characters, marks and fillers of every plane", key,
       split(key, "\u061C\u180E\uFE0F\U000E0001\u20DD\u115F\U0001D173", 5)},
      {"an escaped tag character (a surrogate pair)", key, split(key, "\\udb40\\udc01", 6)},
      // Splitters percent-encoded: a UTF-8 character of several bytes.
      {"percent-encoded zero-width space", key, split(key, "%E2%80%8B", 1)},
      {"percent-encoded no-break space", key, split(key, "%C2%A0", 4)},
      // Two levels and more of escapes, and HTML's character references.
      {"percent-encoded twice", key, every_byte(key, "%%25%02X")},
      {"JSON escapes twice", key, every_byte(key, "\\\\u%04x")},
      {"JSON escapes percent-encoded", key, every_byte(key, "%%5Cu%04x")},
      {"decimal character references", key, every_byte(key, "&#%d;")},
      {"hex character references without semicolons", key, every_byte(key, "&#x%X")},
      {"named character references", odd, "my&plus;own&sol;Key~groq&quest;&gt;"},
      {"a character reference percent-encoded", key, every_byte(key, "%%26%%23%d%%3B")},
      {"four levels", key, every_byte(key, "%%252526%%252523%d%%25253B")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remove_secret("denied: " + c.quoted + " (retry)", c.secret), "denied: [redacted] (retry)")
        << c.form;
  }
  // The key written plainly after what reads as an escape is found as it stands.
  const std::string mistral = "6Cl3PGPvklc8ODdOJ6UDStdg7touohmS";
  EXPECT_EQ(remove_secret("ref %4" + mistral, mistral), "ref %4[redacted]");
  // A backslash before an escaped key pairs with the escape's own backslash,
  // as a JSON reader pairs them; the key is found a level deeper.
  EXPECT_EQ(remove_secret("denied: \\" + every_byte(key, "\\u%04x") + " (retry)", key), "denied: [redacted] (retry)");
  EXPECT_EQ(remove_secret("denied: \\" + every_byte(key, "\\\\u%04x") + " (retry)", key),
            "denied: \\\\[redacted] (retry)");
  // A short key leaves its encoded forms alone, as it leaves its plain form.
  const std::string short_key = "abc123";
  const std::string encoded = every_byte(short_key, "%%%02X") + " " + split(short_key, " ", 2);
  EXPECT_EQ(remove_secret(encoded, short_key), encoded);
  // A key of escapes that reads shorter than a secret is looked for as written only.
  const std::string escaped_key = "%41%41%41%41";
  EXPECT_EQ(remove_secret("AAAA and %41%41%41%41", escaped_key), "AAAA and [redacted]");
  // Text that only comes near the key stays: a character short, or one more
  // level of escapes than the search reads.
  const std::string near = split(key.substr(0, key.size() - 1), " ", 10) + " " +
                           every_byte(key.substr(1), "%%%02X") + " " + every_byte(key, "%%2525252526%%23%d;");
  EXPECT_EQ(remove_secret(near, key), near);
  // A character that shows stays where it stands, and is no part of the key.
  const std::string marked = "denied: " + split(key, "\u0332", 1) + "\u0332 (retry)";
  EXPECT_EQ(remove_secret(marked, key), "denied: [redacted]\u0332 (retry)");
  EXPECT_EQ(remove_secret("id: " + key.substr(0, 20) + "\u00E9" + key.substr(20), key),
            "id: " + key.substr(0, 20) + "\u00E9" + key.substr(20));
}

// ---------------------------------------------------------------------------
// Time: every scan is linear in what it reads, whatever the text repeats, and
// the user's message reads a bounded part. Measured by growing the input four
// times: linear work takes about four times as long, the quadratic work these
// texts once met sixteen times and more; the bound leaves a wide margin for a
// loaded machine and the sanitizers.

constexpr std::size_t kMiB = 1024 * 1024;
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
// The sanitizers' build (unoptimised) measures smaller texts.
constexpr std::size_t kSmallBody = kMiB / 8;
constexpr std::size_t kLargeBody = kMiB / 2;
constexpr std::size_t kLargestScanned = 2 * kMiB;
#else
constexpr std::size_t kSmallBody = 1 * kMiB;
constexpr std::size_t kLargeBody = 4 * kMiB;
// The most an outside reply may hold (the AI clients' reply limit).
constexpr std::size_t kLargestScanned = 16 * kMiB;
#endif

// `unit` repeated to `size` bytes; `unit_at(i)` when given makes each repeat differ.
std::string body_of(std::size_t size, const std::function<std::string(std::size_t)>& unit_at) {
  std::string body;
  body.reserve(size + 64);
  for (std::size_t i = 0; body.size() < size; ++i) body += unit_at(i);
  body.resize(size);
  return body;
}

double fastest_seconds(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

const std::string kGroqKey = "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";

struct HostileShape {
  const char* name;
  std::function<std::string(std::size_t)> unit_at;
};

std::vector<HostileShape> hostile_shapes() {
  auto repeat = [](std::string unit) { return [unit](std::size_t) { return unit; }; };
  return {
      {"URL words with ports", repeat("h://a:1 b ")},
      {"URL words of many hosts",
       [](std::size_t i) {
         return "h://h" + std::to_string(i) + ":" + std::to_string(i) + " " + std::to_string(i) + " ";
       }},
      {"the key's start again and again", repeat(kGroqKey.substr(0, kGroqKey.size() - 1))},
      {"the key again and again", repeat(kGroqKey)},
      {"one base64 run of the key's credentials", repeat(base64_of("u:" + kGroqKey).substr(0, 76))},
      {"the key percent-encoded again and again", repeat("%67%73%6B%5F%4B%71%75%6F")},
      {"escape starts", repeat("%4\\u00")},
      {"zero-width spaces", repeat("\u200B")},
      {"ideographic spaces", repeat("\u3000")},
      {"one long token", repeat("a")},
      {"key prefixes", repeat("sk-")},
      {"short words", repeat("a b ")},
  };
}

TEST(ScanTime, GrowsLinearlyWithEveryShape) {
  for (const HostileShape& shape : hostile_shapes()) {
    const std::string small = body_of(kSmallBody, shape.unit_at);
    const std::string large = body_of(kLargeBody, shape.unit_at);
    struct Scan {
      const char* name;
      std::function<void(const std::string&)> run;
    };
    const Scan scans[] = {
        {"redact_secrets", [](const std::string& t) { (void)redact_secrets(t); }},
        {"remove_secret", [](const std::string& t) { (void)remove_secret(t, kGroqKey); }},
        {"is_sensitive_text", [](const std::string& t) { (void)is_sensitive_text(t); }},
        {"has_provider_key_shape", [](const std::string& t) { (void)has_provider_key_shape(t); }},
    };
    for (const Scan& scan : scans) {
      const double small_time = fastest_seconds([&] { scan.run(small); });
      const double large_time = fastest_seconds([&] { scan.run(large); });
      // Four times the text; twelve times the time (and a few milliseconds
      // of the machine's own) is far below what a quadratic scan needs.
      EXPECT_LT(large_time, 12 * small_time + 0.005)
          << scan.name << " of " << shape.name << ": " << small_time << " s, then " << large_time << " s";
    }
  }
}

// The largest reply of the shape that once took hours (smaller under the
// sanitizers), against half of it.
TEST(ScanTime, TheLargestReplyDoubled) {
  const std::string largest = body_of(kLargestScanned, hostile_shapes().front().unit_at);
  const std::string half = largest.substr(0, kLargestScanned / 2);
  auto scan = [](const std::string& t) { (void)redact_secrets(remove_secret(t, kGroqKey)); };
  const double half_time = fastest_seconds([&] { scan(half); });
  const double full_time = fastest_seconds([&] { scan(largest); });
  EXPECT_LT(full_time, 6 * half_time + 0.005) << half_time << " s, then " << full_time << " s";
}

// The user's message reads only the start of what it is given: the largest
// reply of every shape takes about as long as one no longer than what is read.
TEST(ScanTime, TheUsersMessageReadsABoundedPart) {
  for (const HostileShape& shape : hostile_shapes()) {
    const std::string short_body = body_of(kErrorReadLimit, shape.unit_at);
    const std::string largest = body_of(kLargestScanned, shape.unit_at);
    const std::string start(text::take_bytes(largest, kErrorReadLimit));
    for (const std::optional<std::uint16_t> status :
         {std::optional<std::uint16_t>(400), std::optional<std::uint16_t>()}) {
      EXPECT_EQ(user_facing_error(largest, status), user_facing_error(start, status)) << shape.name;
      const double short_time = fastest_seconds([&] { (void)user_facing_error(short_body, status); });
      const double large_time = fastest_seconds([&] { (void)user_facing_error(largest, status); });
      EXPECT_LT(large_time, 4 * short_time + 0.005)
          << shape.name << ": " << short_time << " s, then " << large_time << " s";
    }
  }
}

}  // namespace
}  // namespace pelu::redact
