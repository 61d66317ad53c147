/*
 * Encodes bytes with OpenSSL's block encoder, piece by piece, into a string sized beforehand.
 */
#include "core/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace pelu {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock takes an int length: encode in pieces of whole groups.
  constexpr std::size_t kPiece = 3 * (1u << 20);
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t size = std::min(kPiece, bytes.size() - at);
    // The NUL that EVP_EncodeBlock writes after each piece is overwritten by the next one; the
    // last falls on the string's own terminator.
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                        bytes.data() + at, static_cast<int>(size)));
  }
  out.resize(written);
  return out;
}

}  // namespace pelu
