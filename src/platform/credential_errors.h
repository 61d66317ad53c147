// The seven error texts of the credential store, by kind. Every store (the
// Secret Service one, the in-memory one) words its failures through these, so
// the pages see the same texts whatever stands behind the store.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/credentials.h"

namespace pelu::platform {

// Nothing stored for this service and user: kNoEntryError.
inline std::string platform_failure_error(std::string_view detail) {
  return fmt::format("Platform secure storage failure: {}", detail);
}
inline std::string no_storage_access_error(std::string_view detail) {
  return fmt::format("Couldn't access platform secure storage: {}", detail);
}
inline std::string bad_encoding_error() { return "Data is not UTF-8 encoded"; }
inline std::string too_long_error(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}
inline std::string invalid_attribute_error(std::string_view attribute, std::string_view reason) {
  return fmt::format("Attribute {} is invalid: {}", attribute, reason);
}
inline std::string ambiguous_error(const std::vector<std::string>& matches) {
  return fmt::format("Entry is matched by {} credentials: [{}]", matches.size(), fmt::join(matches, ", "));
}

}  // namespace pelu::platform
