// Minisign signatures of update files, checked with libsodium: the public key
// and the signature both arrive as base64 of their minisign files. A public
// key file is an untrusted comment line and a key line (base64 of "Ed", an
// 8-byte key id and the 32-byte Ed25519 key). A signature file is an
// untrusted comment line, a signature line (base64 of "Ed" for a signature of
// the file itself or "ED" for one of its BLAKE2b-512 hash, the key id and the
// 64-byte signature), a trusted comment line and the global signature line
// (over the signature and the trusted comment).
//
// Used by the self-update plug-in (shell/updater/self_update.h) before a
// downloaded installer is saved or run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pelu::shell::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the configured key: base64 of the two-line public-key file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_key_file);

// Verifies `data` against `base64_signature_file` with `key`: the key ids
// must match, the signature must hold for the file (or its hash) and the
// global signature for the trusted comment. The error says why not.
Status verify_minisign(const MinisignPublicKey& key, std::string_view base64_signature_file,
                       std::string_view data);

// The key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace pelu::shell::updater
