// One instance per user: the first start holds a lock file and listens on a
// Unix socket in a private folder (0700) under $XDG_RUNTIME_DIR, else under
// /tmp named by the uid; a later start connects, hands over its working
// directory and command line as "cwd|arg0|arg1|..." and exits. Only a peer
// of the same user is heard (SO_PEERCRED). Used by the desktop shell.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/private_folder.h"
#include "core/result.h"

namespace pelu::shell::gtk {

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
  bool operator==(const Handover&) const = default;
};

// "cwd|arg0|arg1..." (an argument holding "|" arrives as several).
std::string format_handover(const std::string& cwd, const std::vector<std::string>& args);
Handover parse_handover(std::string_view payload);

// The private folder for `identifier` (core/private_folder.h): made with
// mode 0700 when missing; an existing one must be a real folder of this user
// (its mode is set to 0700).
Result<std::filesystem::path> instance_folder(const std::string& identifier);

// The first instance's side: accepts hand-overs on a thread of its own
// ("single-instance") and passes each to `on_handover` on that thread.
class InstanceListener {
 public:
  // Listens on `socket_path` (holding the lock `lock_fd`, which it closes).
  static Result<std::unique_ptr<InstanceListener>> start(int lock_fd, const std::filesystem::path& socket_path,
                                                         std::function<void(Handover)> on_handover);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener() = default;
  void serve();
  int lock_fd_ = -1, listen_fd_ = -1, wake_read_ = -1, wake_write_ = -1;
  std::filesystem::path socket_path_;
  std::function<void(Handover)> on_handover_;
  std::thread thread_;
};

struct InstanceClaim {
  // Set when this process is the first instance.
  std::unique_ptr<InstanceListener> listener;
  // Set when another instance runs and took our payload.
  bool handed_over = false;
};

// Becomes the first instance in `folder`, or hands `payload` to the one that
// runs. Fails when neither works (the hand-over was not acknowledged).
Result<InstanceClaim> claim_instance(const std::filesystem::path& folder, const std::string& payload,
                                     std::function<void(Handover)> on_handover);

}  // namespace pelu::shell::gtk
