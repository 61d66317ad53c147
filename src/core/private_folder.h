// Folders of this user alone, for files that must not be reachable by other
// local users (the single-instance lock and socket in the settings folder,
// the log folder under the shared temporary folder). Any thread.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace pelu {

// `base/name`, made with mode 0700 when missing. An existing entry must be a
// real folder (not a link) owned by this user; its mode is then set to 0700.
// Fails with a text naming the refused folder or the failed call.
Result<std::filesystem::path> private_folder(const std::filesystem::path& base, const std::string& name);

}  // namespace pelu
