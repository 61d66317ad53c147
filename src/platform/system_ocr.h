// The system's own text recognizer, where the desktop has one. The program
// keeps it as managed state; without it, system OCR counts as unavailable.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace pelu::platform {

class SystemOcr {
 public:
  virtual ~SystemOcr() = default;
  // The recognizer languages as BCP-47 tags, in the system's order; an entry
  // whose tag cannot be read is an error entry.
  virtual Result<std::vector<Result<std::string>>> recognizer_languages() = 0;
};

}  // namespace pelu::platform
