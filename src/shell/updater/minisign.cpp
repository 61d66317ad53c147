/*
 * Decodes minisign key and signature files and checks update bytes against them with libsodium.
 * Both inputs take the same steps: base64 of the whole file, a split into lines, then base64 again
 * for the binary line, whose exact size is checked before it is taken apart at fixed offsets. The
 * parsed key is then passed to the verification, which succeeds only after the key id, the
 * signature of the data and the signature over the trusted comment have all held. Parsing and
 * verification both make sure first that libsodium is initialised.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace pelu::shell::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The trailing space is part of the prefix: the signed comment text starts right after it, so
// without the space here one extra byte would enter the signed message and verification would
// fail.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// 2 + 8 + 64 = 74 bytes once decoded, which is 100 characters of base64.
constexpr std::size_t kSignatureLineSize = 2 + 8 + crypto_sign_BYTES;
// 2 + 8 + 32 = 42 bytes once decoded. Requiring exactly this size is what lets the parser copy
// from offsets 2 and 10 without further bounds checks.
constexpr std::size_t kKeyLineSize = 2 + 8 + crypto_sign_PUBLICKEYBYTES;

// sodium_init returns 1 when the library was already initialised, so 0 and 1 both count as ready.
// The outcome is kept, so a failure lasts for the life of the process.
bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Strict base64 (the standard alphabet with padding); none when invalid.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  text = trim(text);
  // Each whole group of four characters gives at most three bytes, and three more cover an
  // incomplete last group: 100 characters get 78 bytes of room.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can report success although it stopped early, so the end must
  // also be the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines are views into `text`, whose bytes must outlive them. A final newline adds no empty
// line, while an empty line in the middle is kept and counts towards the line numbers the callers
// index.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  std::string text;
  char digits[3];
  // Bytes 01 02 03 04 05 06 07 08 become "0807060504030201".
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(*byte));
    text += digits;
  }
  return text;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_key_file) {
  constexpr std::string_view kInvalid = "the public key to verify updates with is invalid: ";
  if (!sodium_ready()) return Err{std::string(kInvalid) + "the crypto library could not be initialised"};
  const auto file = decode_base64(base64_key_file);
  if (!file) return Err{std::string(kInvalid) + "not base64"};
  const auto lines = split_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return Err{std::string(kInvalid) + "not a minisign public-key file"};
  }
  const auto line = decode_base64(lines[1]);
  if (!line || line->size() != kKeyLineSize) return Err{std::string(kInvalid) + "the key line is malformed"};
  if ((*line)[0] != 'E' || (*line)[1] != 'd') return Err{std::string(kInvalid) + "not an Ed25519 key"};
  MinisignPublicKey key;
  std::copy(line->begin() + 2, line->begin() + 10, key.key_id.begin());
  std::copy(line->begin() + 10, line->end(), key.key.begin());
  return key;
}

Status verify_minisign(const MinisignPublicKey& key, std::string_view base64_signature_file,
                       std::string_view data) {
  if (!sodium_ready())
    return Err{"the update's signature cannot be checked: the crypto library could not be initialised"};
  const auto file = decode_base64(base64_signature_file);
  if (!file) return Err{"the update's signature is not valid base64"};
  const auto lines = split_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return Err{"the update's signature is not a minisign signature file"};
  }
  const auto line = decode_base64(lines[1]);
  if (!line || line->size() != kSignatureLineSize) return Err{"the update's signature line is malformed"};
  const bool prehashed = (*line)[0] == 'E' && (*line)[1] == 'D';
  const bool legacy = (*line)[0] == 'E' && (*line)[1] == 'd';
  if (!prehashed && !legacy) return Err{"the update's signature uses an unknown algorithm"};

  std::array<std::uint8_t, 8> key_id{};
  std::copy(line->begin() + 2, line->begin() + 10, key_id.begin());
  // Matching ids prove nothing about the data. The comparison lets a signature made with another
  // key fail with both ids named, not as a plain mismatch.
  if (key_id != key.key_id) {
    return Err{"the update's signature was made with key " + key_id_text(key_id) +
               ", not with the configured key " + key_id_text(key.key_id)};
  }
  const std::uint8_t* signature = line->data() + 10;

  int verified = -1;
  // Here the signed message is the 64-byte BLAKE2b hash and not the data, so the hash length must
  // stay at the maximum: a shorter hash is a different message.
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                       data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, reinterpret_cast<const std::uint8_t*>(data.data()),
                                           data.size(), key.key.data());
  }
  if (verified != 0) return Err{"the update's signature does not verify against the downloaded file"};

  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return Err{"the update's signature has a malformed global signature"};
  const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  // The message is the 64 signature bytes followed by the comment without prefix or line ending.
  // This ties the comment to this one signature, so a comment copied from another signature file
  // fails.
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return Err{"the trusted comment of the update's signature does not verify"};
  }
  return {};
}

}  // namespace pelu::shell::updater
