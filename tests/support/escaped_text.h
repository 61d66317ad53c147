// The forms in which a reply may quote a text escaped, for the tests and the
// fuzz target of the key removal.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pelu::testing {

// Every byte of `text` through a printf `format` of one byte: "%%%02X" for
// percent-encoding, "\\u%04x" for JSON escapes.
inline std::string every_byte(std::string_view text, const char* format) {
  std::string out;
  char piece[64];
  for (unsigned char c : text) {
    std::snprintf(piece, sizeof piece, format, c);
    out += piece;
  }
  return out;
}

}  // namespace pelu::testing
