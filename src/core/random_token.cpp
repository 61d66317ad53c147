/*
 * Draws 16 bytes from getrandom and writes them as hex.
 */
#include "core/random_token.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace pelu {

std::string random_token() {
  unsigned char bytes[16] = {0};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    // A signal came before any byte was read; a short read instead continues from `got`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // no randomness: nothing safe to go on with
    got += static_cast<std::size_t>(n);
  }
  std::string token;
  // Padding keeps the length fixed: byte 10 becomes "0a".
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

}  // namespace pelu
