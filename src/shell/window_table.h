// The windows of an application by label, as both shells keep them: looked up
// from any thread, added and removed on the main loop. The refusal of a taken
// label is the shell's own text.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace pelu::shell {

class WindowTable {
 public:
  WindowPtr get(const std::string& label) const;
  std::vector<WindowPtr> all() const;
  // Adds the window under its label unless the label is taken.
  Status add(const std::string& label, WindowPtr window);
  void remove(const std::string& label);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, WindowPtr> windows_;
};

}  // namespace pelu::shell
