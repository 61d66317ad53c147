/*
 * Turns the system's machine id into a keyed digest. Sources are tried in order, the first usable
 * id is hashed, and the fallback text is returned as it is, without hashing, when none is usable.
 */
#include "platform/machine_id.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>

namespace pelu::platform {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

std::string read_id(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return {};
  auto first = line.find_first_not_of(kWhiteSpace);
  // A blank first line counts as no id, so the caller moves on to the next source.
  if (first == std::string::npos) return {};
  auto last = line.find_last_not_of(kWhiteSpace);
  return line.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::filesystem::path> machine_id_sources() {
  return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

std::string machine_id_digest(std::string_view id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string_view key = kMachineIdDigestKey;
  // HMAC sets `length` to the bytes written, 32 for SHA-256, so the result has 64 characters.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(id.data()),
       id.size(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half goes first: byte 0x3F becomes "3f".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

std::string get_machine_id(const std::vector<std::filesystem::path>& sources) {
  for (const auto& source : sources) {
    std::string id = read_id(source);
    if (!id.empty()) return machine_id_digest(id);
  }
  return kMachineIdFallback;
}

std::string get_machine_id() { return get_machine_id(machine_id_sources()); }

}  // namespace pelu::platform
