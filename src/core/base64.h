// Base64 of bytes (RFC 4648 standard alphabet, "=" padding, no line breaks).
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pelu {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace pelu
