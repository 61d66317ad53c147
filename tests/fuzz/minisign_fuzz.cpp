// Fuzz target: the minisign public key and signature files of updates. The
// input is the file itself (the target base64-encodes it as the
// configuration and the release host carry it). The first byte picks which:
// even, a signature file checked against a key and file made with the
// minisign tool; odd, a public-key file. Nothing verifies but the tool's own
// signatures.
#include <sodium.h>

#include "fuzz_support.h"
#include "shell/updater/minisign.h"

using namespace pelu;
using namespace pelu::shell::updater;

namespace {

// Made once with the minisign tool: the key, the signed file and its
// signature (the tests of the updater hold the same).
constexpr const char* kToolPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDdCRDI0MjFGQ0FBMzMxRQpSV1FlTTZyOElTUzkxNEF6TFREN1BK"
    "VTI3d2VUWDFPK2NORCtaMndGS1dZMzYxWk80QWNOaCtzLwo=";
constexpr const char* kToolFile = "#!/bin/sh\necho pelu update\n";

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const MinisignPublicKey key = [] {
    if (sodium_init() < 0) fuzz::fail("sodium_init");
    auto parsed = parse_minisign_public_key(kToolPubkey);
    if (!parsed.ok()) fuzz::fail("the tool's key does not parse");
    return *parsed;
  }();
  std::string file = base64(fuzz::as_text(data + 1, size - 1));
  if (data[0] % 2 == 0) {
    (void)verify_minisign(key, file, kToolFile);
    (void)verify_minisign(key, fuzz::as_text(data + 1, size - 1), kToolFile);
  } else {
    auto parsed = parse_minisign_public_key(file);
    if (parsed.ok()) (void)key_id_text(parsed->key_id);
    (void)parse_minisign_public_key(fuzz::as_text(data + 1, size - 1));
  }
  return 0;
}
