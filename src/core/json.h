// The JSON type of the program: objects keep the order in which keys were
// inserted, which stored files and request bodies rely on.
#pragma once

#include <nlohmann/json.hpp>

namespace pelu {
using Json = nlohmann::ordered_json;
}  // namespace pelu
