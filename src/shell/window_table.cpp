/*
 * Keeps windows by label behind one mutex that each method holds while it runs. Lookups hand out
 * copies of the window pointers, so callers use a window after the lock is released.
 */
#include "shell/window_table.h"

#include <fmt/format.h>

namespace pelu::shell {

WindowPtr WindowTable::get(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::vector<WindowPtr> WindowTable::all() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowPtr> all;
  all.reserve(windows_.size());
  for (const auto& [label, window] : windows_) all.push_back(window);
  return all;
}

Status WindowTable::add(const std::string& label, WindowPtr window) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves a window already stored under the label untouched.
  if (!windows_.try_emplace(label, std::move(window)).second) {
    return Err{fmt::format("a webview with label `{}` already exists", label)};
  }
  return {};
}

void WindowTable::remove(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

}  // namespace pelu::shell
