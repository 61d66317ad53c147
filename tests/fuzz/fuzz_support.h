// Helpers shared by the fuzz targets: the input as text, and a check that
// stops the run with a message (a finding) when a property does not hold.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai/http_client.h"

namespace pelu::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits off the first line: "head\nrest".
inline std::pair<std::string_view, std::string_view> first_line(std::string_view text) {
  auto end = text.find('\n');
  if (end == std::string_view::npos) return {text, {}};
  return {text.substr(0, end), text.substr(end + 1)};
}

// A reply as the HTTP client hands it over: the status on the first line
// (200 when it is no number), the body after it.
inline ai::HttpReply reply_from(std::string_view input) {
  auto [head, body] = first_line(input);
  unsigned status = 200;
  std::from_chars(head.data(), head.data() + head.size(), status);
  ai::HttpReply reply;
  reply.status = static_cast<std::uint16_t>(status);
  reply.body = std::string(body);
  return reply;
}

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz property failed: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) fail(what, detail);
}

}  // namespace pelu::fuzz
